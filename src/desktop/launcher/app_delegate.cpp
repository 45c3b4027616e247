/*
 * Starts the application from the launcher and decides when the launcher quits. After the launch
 * three watches run side by side: the "killLauncher" listener, the child's ended signal, and a
 * single-shot timer that a bus-name watcher stops. Each of them, and each early failure, ends in
 * quitWith, which acts only on its first call, so whichever fires first decides and the later ones
 * do nothing.
 */
#include "desktop/launcher/app_delegate.h"

#include <QDebug>
#include <utility>

#include "common/desktop_link.h"
#include "desktop/launcher/application_location.h"
#include "desktop/link/link_text.h"
#include "desktop/link/session_bus_names.h"

namespace brisel::desktop::launcher {

AppDelegate::AppDelegate(LauncherEnvironment launcherEnvironment)
    : environment(std::move(launcherEnvironment)) {}

void AppDelegate::launchMainApplication() {
    using link::qtText;
    const QString applicationIdentifier = qtText(desktop_link::kApplicationIdentifier);
    link::claimIdentifier(environment.bus, qtText(desktop_link::kLauncherIdentifier));
    if (link::isRunning(environment.bus, applicationIdentifier)) {
        qInfo().noquote() << "Velko Brisel runs already; nothing to launch";
        quitWith({});
        return;
    }
    // The listener exists before the launch, so a notice posted as soon as the application is up
    // cannot arrive while nobody listens.
    killLauncherListener =
        std::make_unique<link::NoticeListener>(environment.bus, qtText(desktop_link::kKillLauncherNotice),
                                               applicationIdentifier, [this] { terminate(); });
    const auto program = applicationProgramFor(environment.ownProgram);
    if (!program) {
        quitWith(QStringLiteral("Cannot find the application from the launcher's path ") +
                 environment.ownProgram);
        return;
    }
    qInfo().noquote() << "Launching" << *program;
    QString error;
    application = environment.launch(*program, error);
    if (!application) {
        // Nothing would ever post "killLauncher": waiting would last the whole session.
        quitWith(
            QStringLiteral("Cannot launch %1: %2 - quitting; start Velko Brisel from the application menu, "
                           "or install it again if it is missing")
                .arg(*program, error));
        return;
    }
    // The process object is the connection's context, so the handler goes with it; an end that
    // comes after "killLauncher" finds quitting already set and logs nothing.
    QObject::connect(
        application.get(), &ApplicationProcess::ended, application.get(), [this](const QString& how) {
            quitWith(QStringLiteral(
                         "Velko Brisel ended (%1) before it told the launcher that it is up - quitting; "
                         "its messages above say why")
                         .arg(how));
        });
    // An application that hangs before it claims its name would never post "killLauncher" either.
    applicationName = std::make_unique<QDBusServiceWatcher>(applicationIdentifier, environment.bus,
                                                            QDBusServiceWatcher::WatchForRegistration);
    // A registration seen by the watcher stops the timer, so its timeout never runs.
    QObject::connect(applicationName.get(), &QDBusServiceWatcher::serviceRegistered, &nameWait,
                     &QTimer::stop);
    nameWait.setSingleShot(true);
    QObject::connect(&nameWait, &QTimer::timeout, &nameWait, [this, applicationIdentifier] {
        // Checked again at the timeout, because a name claimed before the watcher existed sends no
        // registration signal. With the default bound of 30000 ms the message reads 30 s.
        if (!link::isRunning(environment.bus, applicationIdentifier)) {
            const auto seconds = static_cast<double>(environment.nameBound.count()) / 1000.0;
            quitWith(
                QStringLiteral("Velko Brisel did not appear on the session bus within %1 s - quitting; it "
                               "goes on by itself")
                    .arg(seconds));
        }
    });
    // The timer starts before this check, so a claim made after the watcher was created is either
    // signalled to it or found here.
    nameWait.start(environment.nameBound);
    if (link::isRunning(environment.bus, applicationIdentifier)) {
        nameWait.stop();  // claimed before the watch began
    }
}

void AppDelegate::terminate() {
    quitWith({});
}

void AppDelegate::quitWith(const QString& reason) {
    // std::exchange sets the flag and returns its old value: the first call sees false and goes
    // on, every later call returns here.
    if (std::exchange(quitting, true)) {
        return;
    }
    nameWait.stop();
    if (!reason.isEmpty()) {
        qWarning().noquote() << reason;
    }
    // In main this is QCoreApplication::exit(0), which makes exec return once control is back in
    // the event loop.
    environment.quit();
}

}  // namespace brisel::desktop::launcher
