// Qt's X11 platform ends the process with exit(1) when its connection to the X server breaks (the
// server ends at a logout, for X clients and XWayland alike): no quit path runs, the crash-report
// session stays open, and the exit handlers of Qt's own objects, which then run while the application
// still exists, can crash the process on their way out. Qt says "The X11 connection broke" on the main
// thread just before it exits: while a QuitOnDisplayLoss exists, that message runs the quit path and
// then ends the process at once, with status 0, as a quit does.
#pragma once

#include <QtGlobal>
#include <functional>

namespace brisel::desktop::app {

class QuitOnDisplayLoss {
  public:
    // `quit`: the quit path, without the main loop (the process ends right after it). Main thread; one
    // instance per process. Every message still goes to the handler that was installed before.
    explicit QuitOnDisplayLoss(std::function<void()> quit);
    // Installs the handler that was there before again.
    ~QuitOnDisplayLoss();
    QuitOnDisplayLoss(const QuitOnDisplayLoss&) = delete;
    QuitOnDisplayLoss& operator=(const QuitOnDisplayLoss&) = delete;

  private:
    QtMessageHandler previous = nullptr;
};

}  // namespace brisel::desktop::app
