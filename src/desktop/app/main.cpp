// Entry point of `Velko Brisel`, the tray application: it starts and supervises the service
// brisel_core from its own folder and shows the service's state in the tray. With "--feed-url" it
// only prints the update feed (no display needed).
//
// The update checker, the crash reporter and the windows come from src/desktop/components, behind the
// application's seams (appcast_updater.h, ingestion_crash_reporter.h, menu_windows.h).
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "common/desktop_link.h"
#include "desktop/app/alerts.h"
#include "desktop/app/app_delegate.h"
#include "desktop/app/appcast_updater.h"
#include "desktop/app/branch_rules.h"
#include "desktop/app/ingestion_crash_reporter.h"
#include "desktop/app/login_item.h"
#include "desktop/app/menu_windows.h"
#include "desktop/app/quit_on_display_loss.h"
#include "desktop/app/quit_on_signals.h"
#include "desktop/app/status_menu.h"
#include "desktop/link/link_text.h"

namespace app = brisel::desktop::app;

namespace {

// Tests of the real program shorten its fixed waits by the factor in BRISEL_TIME_SCALE (a number in
// (0, 1]), as they do the service's, which inherits the variable; without it a wait keeps its length.
std::chrono::milliseconds scaledWait(std::chrono::milliseconds wait) {
    bool isNumber = false;
    const double factor = qEnvironmentVariable("BRISEL_TIME_SCALE").toDouble(&isNumber);
    if (!isNumber || !(factor > 0.0 && factor <= 1.0)) {
        return wait;
    }
    const auto scaled =
        static_cast<std::chrono::milliseconds::rep>(std::llround(static_cast<double>(wait.count()) * factor));
    return std::chrono::milliseconds(std::max<std::chrono::milliseconds::rep>(scaled, 1));
}

}  // namespace

int main(int argc, char* argv[]) {
    qSetMessagePattern(QStringLiteral("[%{time yyyy-MM-ddThh:mm:ss.zzz}] %{type}: %{message}"));
    bool feedUrlOnly = false;
    for (int index = 1; index < argc; ++index) {
        feedUrlOnly = feedUrlOnly || QByteArray(argv[index]) == "--feed-url";
    }
    // "--feed-url" needs no display, so it gets no widgets.
    const std::unique_ptr<QCoreApplication> application = feedUrlOnly
                                                              ? std::make_unique<QCoreApplication>(argc, argv)
                                                              : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(
        brisel::desktop::link::qtText(brisel::desktop_link::kApplicationProgram));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRISEL_VERSION));
    if (!feedUrlOnly) {
        QApplication::setQuitOnLastWindowClosed(false);
    }

    app::MessageBoxAlerts alerts;
    app::AppcastUpdater updater(scaledWait(brisel::desktop::components::kUpdateCheckDeadline));
    app::IngestionCrashReporter crashReporter;
    app::MenuWindows windows;
    app::AppDelegate* delegatePointer = nullptr;  // set once the delegate exists
    // From here on a quit signal waits in a pipe until the delegate takes it: through the main loop, or
    // at once where the launch asks for it before it starts something.
    app::QuitOnSignals quitOnSignals([&delegatePointer] {
        if (delegatePointer != nullptr) {
            delegatePointer->quit();
        }
    });
    const QString folder = QCoreApplication::applicationDirPath();
    app::AppDelegate delegate(
        {
            .arguments = QCoreApplication::arguments(),
            .branch = app::branch(),
            .release = QCoreApplication::applicationVersion(),
            .serviceProgram =
                folder + u'/' + brisel::desktop::link::qtText(brisel::desktop_link::kServiceProgram),
            .launcherProgram = app::LoginItem::launcherProgramFor(folder),
            .ownProgram = QCoreApplication::applicationFilePath(),
            .bus = QDBusConnection::sessionBus(),
            .servicePort = brisel::desktop_link::kServicePort,
            .diagnosticsDelay = scaledWait(std::chrono::seconds(20)),
            .startDetached =
                [](const QString& program, QString& error) {
                    QProcess process;
                    process.setProgram(program);
                    const bool started = process.startDetached();
                    error = process.errorString();
                    return started;
                },
            .trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); },
            .exit = [](int status) { QCoreApplication::exit(status); },
            .deliverPendingQuit = [&quitOnSignals] { quitOnSignals.deliverPending(); },
        },
        {.alerts = alerts,
         .updater = updater,
         .crashReporter = crashReporter,
         .menuHooks = app::windowHooks(windows, delegatePointer)});
    delegatePointer = &delegate;
    // When the display connection goes (a logout), the quit path runs before the process ends.
    const app::QuitOnDisplayLoss quitOnDisplayLoss([&delegate] { delegate.quitOnDisplayLoss(); });
    QTimer::singleShot(0, application.get(), [&delegate] { delegate.applicationWillFinishLaunching(); });
    return QCoreApplication::exec();
}
