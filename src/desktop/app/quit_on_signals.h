// SIGTERM, SIGINT and SIGHUP (a logout sends them) end the application through its ordinary quit
// path, so that the service child is stopped rather than orphaned on its port.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace brisel::desktop::app {

// While it exists, the three signals call `quit` on the main thread (through a pipe that the signal
// handler writes). One instance per process; its destruction restores the default actions.
class QuitOnSignals : public QObject {
    Q_OBJECT
  public:
    explicit QuitOnSignals(std::function<void()> onQuit);
    ~QuitOnSignals() override;
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

    // Calls `quit` now when a signal has come that the main loop has not handed over yet: work queued
    // before the signal was read (the service's start after a blocking step, say) asks here first.
    void deliverPending();

  private:
    // Reads the signals that came, logging each; answers whether there was one.
    bool takeSignals();

    std::function<void()> quit;
    int readEnd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

}  // namespace brisel::desktop::app
