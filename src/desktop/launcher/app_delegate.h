// The launcher's one piece of work: at login, start the application unless it runs already, then wait
// until the application posts "killLauncher" and quit. It quits as well when the application it started
// ends without posting it, or does not claim its name on the session bus within a bound: nothing would
// post it then, and the launcher would stay for the whole session.
#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

#include "desktop/launcher/application_process.h"
#include "desktop/link/notice_bus.h"

namespace brisel::desktop::launcher {

// What the launcher acts on; main() fills it with the session bus, its own executable, the start of the
// application as its child and the launcher's quit, tests with a private bus and their own programs.
struct LauncherEnvironment {
    QDBusConnection bus;
    QString ownProgram;  // the launcher's own executable, absolute
    // Starts the program as the launcher's child; none, with the reason in `error`, when it cannot.
    std::function<std::unique_ptr<ApplicationProcess>(const QString& program, QString& error)> launch;
    std::function<void()> quit;  // the ordinary quit of the launcher
    // How long the started application may take to claim com.Velko.Brisel on the bus.
    std::chrono::milliseconds nameBound = std::chrono::seconds(30);
};

class AppDelegate {
  public:
    explicit AppDelegate(LauncherEnvironment launcherEnvironment);

    // On launch, main thread: claims com.Velko.BriselLaunchHelper (so that the application finds the
    // launcher), quits at once when com.Velko.Brisel runs; otherwise listens for "killLauncher" from
    // com.Velko.Brisel and launches the application found from the own path (quits when that path
    // gives none). A failed launch is logged and the launcher quits; so are an application that ends
    // before "killLauncher" and one whose name has not appeared within the name bound.
    void launchMainApplication();

    // The target of "killLauncher": quits the launcher.
    void terminate();

  private:
    // Quits once, after logging `reason` as a warning when there is one.
    void quitWith(const QString& reason);

    LauncherEnvironment environment;
    std::unique_ptr<link::NoticeListener> killLauncherListener;
    std::unique_ptr<ApplicationProcess> application;
    std::unique_ptr<QDBusServiceWatcher> applicationName;
    QTimer nameWait;
    bool quitting = false;
};

}  // namespace brisel::desktop::launcher
