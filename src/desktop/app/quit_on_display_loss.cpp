#include "desktop/app/quit_on_display_loss.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace brisel::desktop::app {

namespace {

// Messages come on any thread.
std::atomic<QtMessageHandler> previousHandler{nullptr};
// Set and cleared on the main thread; the handler touches it only there.
std::function<void()> quitPath;

bool onMainThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (const QtMessageHandler previous = previousHandler.load(); previous != nullptr) {
        previous(type, context, message);
    } else {  // a message of another thread while this handler is being installed
        std::fputs((qFormatLogMessage(type, context, message) + u'\n').toLocal8Bit().constData(), stderr);
    }
    if (type != QtWarningMsg || !message.startsWith(QLatin1String("The X11 connection broke")) ||
        !onMainThread()) {
        return;
    }
    // Taken first: a message during the quit path does not run it again.
    if (std::function<void()> quit = std::exchange(quitPath, nullptr)) {
        quit();
        std::fflush(nullptr);
        std::_Exit(EXIT_SUCCESS);  // before Qt's exit() runs the exit handlers
    }
}

}  // namespace

QuitOnDisplayLoss::QuitOnDisplayLoss(std::function<void()> quit) {
    quitPath = std::move(quit);
    previous = qInstallMessageHandler(onMessage);
    previousHandler.store(previous);
}

QuitOnDisplayLoss::~QuitOnDisplayLoss() {
    qInstallMessageHandler(previous);
    quitPath = nullptr;
}

}  // namespace brisel::desktop::app
