// The login-item launcher's three cases on a private session bus (the test program runs under
// dbus-run-session). The real program starting the real application is part of the tray end-to-end test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <chrono>
#include <vector>

#include "desktop/launcher/app_delegate.h"
#include "desktop/launcher/application_location.h"
#include "desktop/link/notice_bus.h"
#include "desktop/link/session_bus_names.h"
#include "support/event_wait.h"
#include "support/logged_messages.h"

namespace {

using namespace brisel::desktop;
using namespace std::chrono_literals;
using brisel::desktop_test::waitUntil;

class LauncherTest : public ::testing::Test {
  protected:
    ~LauncherTest() override {
        for (const pid_t left : running) {
            ::kill(left, SIGKILL);
            ::waitpid(left, nullptr, 0);
        }
    }

    // The launch starts the stand-in of the application (a program that runs until it is killed,
    // unless the test names another) as the launcher does.
    launcher::LauncherEnvironment environment(const QString& ownProgram) {
        return {.bus = QDBusConnection::sessionBus(),
                .ownProgram = ownProgram,
                .launch = [this](const QString& program,
                                 QString& error) -> std::unique_ptr<launcher::ApplicationProcess> {
                    launched << program;
                    if (!launchWorks) {
                        error = "No such file or directory";
                        return nullptr;
                    }
                    auto started =
                        launcher::ApplicationProcess::start(standIn.front(), standIn.mid(1), error);
                    if (started) {
                        running.push_back(started->pid());
                    }
                    return started;
                },
                .quit = [this] { ++quits; },
                .nameBound = nameBound};
    }

    QStringList standIn{"/usr/bin/tail", "-f", "/dev/null"};
    std::chrono::milliseconds nameBound = 30s;
    QStringList launched;
    bool launchWorks = true;
    int quits = 0;
    std::vector<pid_t> running;  // stand-ins to end after the case
};

TEST_F(LauncherTest, AlreadyRunningApplicationMeansQuitAtOnceAndLaunchNothing) {
    QDBusConnection application = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "application");
    ASSERT_EQ(link::claimIdentifier(application, "com.Velko.Brisel"), link::NameClaim::owned);
    launcher::AppDelegate delegate(environment("/opt/Velko Brisel/libexec/brisel/BriselLaunchHelper"));
    delegate.launchMainApplication();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(launched.isEmpty());
    QDBusConnection::disconnectFromBus("application");
}

TEST_F(LauncherTest, LaunchesOneApplicationAndQuitsOnlyOnKillLauncherFromIt) {
    launcher::AppDelegate delegate(environment("/opt/Velko Brisel/libexec/brisel/BriselLaunchHelper"));
    delegate.launchMainApplication();
    EXPECT_EQ(launched, QStringList{"/opt/Velko Brisel/bin/Velko Brisel"});
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(link::isRunning(QDBusConnection::sessionBus(), "com.Velko.BriselLaunchHelper"));

    // A notice with another object reaches the bus (this probe hears it) and leaves the launcher be.
    QDBusConnection poster = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "poster");
    int otherNotices = 0;
    const link::NoticeListener probe(QDBusConnection::sessionBus(), "killLauncher", "com.Velko.Other",
                                     [&] { ++otherNotices; });
    ASSERT_TRUE(link::postNotice(poster, "killLauncher", "com.Velko.Other"));
    ASSERT_TRUE(waitUntil([&] { return otherNotices == 1; }));
    EXPECT_EQ(quits, 0);

    ASSERT_TRUE(link::postNotice(poster, "killLauncher", "com.Velko.Brisel"));
    ASSERT_TRUE(waitUntil([&] { return quits == 1; }));
    EXPECT_EQ(launched.size(), 1);
    QDBusConnection::disconnectFromBus("poster");
}

// Nothing would tell a launcher to quit whose launch failed, whose application ended before it was up
// (a crash, a display it cannot open), or whose application never claims its name: each quits it once,
// saying why. An application that came up and ended later ends it too; one left behind goes on.
TEST_F(LauncherTest, TheLauncherQuitsWhenItsApplicationCannotTellItTo) {
    struct Row {
        const char* label;
        QStringList standIn;  // none: the launch fails
        bool claimsItsName;   // the stand-in's name appears before it ends
        const char* reason;   // in the warning
    };
    const std::vector<Row> rows{
        {"the launch fails", {}, false, "Cannot launch /opt/Velko Brisel/bin/Velko Brisel: No such file"},
        {"ends with a status",
         {"/bin/sh", "-c", "exit 3"},
         false,
         "Velko Brisel ended (exit status 3) before"},
        {"killed",
         {"/bin/sh", "-c", "kill -KILL $$"},
         false,
         "Velko Brisel ended (signal 9 (Killed)) before"},
        {"up, then killed",
         {"/usr/bin/tail", "-f", "/dev/null"},
         true,
         "Velko Brisel ended (signal 9 (Killed))"},
        {"never claims its name",
         {"/usr/bin/tail", "-f", "/dev/null"},
         false,
         "Velko Brisel did not appear on the session bus within 0.2 s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const auto warnings = brisel::desktop_test::LoggedMessages::warnings();
        quits = 0;
        launchWorks = !row.standIn.isEmpty();
        standIn = row.standIn;
        const bool lingers = std::string_view(row.label) == "never claims its name";
        nameBound = lingers ? 200ms : 30s;
        QDBusConnection application =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "application");
        launcher::AppDelegate delegate(environment("/opt/Velko Brisel/libexec/brisel/BriselLaunchHelper"));
        delegate.launchMainApplication();
        if (row.claimsItsName) {
            ASSERT_EQ(link::claimIdentifier(application, "com.Velko.Brisel"), link::NameClaim::owned);
            ASSERT_TRUE(waitUntil(
                [&] { return link::isRunning(QDBusConnection::sessionBus(), "com.Velko.Brisel"); }));
            EXPECT_EQ(quits, 0);
            ASSERT_EQ(::kill(running.back(), SIGKILL), 0);
        }
        ASSERT_TRUE(waitUntil([&] { return quits > 0; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(quits, 1);
        ASSERT_FALSE(warnings.seen().isEmpty());
        EXPECT_TRUE(warnings.seen().back().startsWith(row.reason)) << warnings.seen().back().toStdString();
        if (lingers) {
            EXPECT_EQ(::kill(running.back(), 0), 0) << "the application is left to go on";
        } else if (launchWorks) {
            running.pop_back();  // reaped by the launcher: its pid may be another process's by now
        }
        link::releaseIdentifier(application, "com.Velko.Brisel");
        QDBusConnection::disconnectFromBus("application");
    }
}

TEST_F(LauncherTest, ApplicationIsFoundFromTheLauncherPath) {
    EXPECT_EQ(launcher::applicationProgramFor("/usr/libexec/brisel/BriselLaunchHelper"),
              "/usr/bin/Velko Brisel");
    EXPECT_EQ(launcher::applicationProgramFor("/libexec/brisel/BriselLaunchHelper"), std::nullopt);
    EXPECT_EQ(launcher::applicationProgramFor("relative/libexec/brisel/BriselLaunchHelper"), std::nullopt);
    launcher::AppDelegate delegate(environment("/brisel/BriselLaunchHelper"));
    delegate.launchMainApplication();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(launched.isEmpty());
}

}  // namespace
