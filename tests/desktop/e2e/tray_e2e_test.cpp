// The real `Velko Brisel`, its launcher and the real brisel_core in their own namespaces (loopback only,
// a private X socket folder, a PID namespace that ends them all with the test), on a private X server
// (Xvfb) and session bus with a stand-in tray host, with a home folder of their own. tray_session.py
// drives the launches.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/file_contents.h"
#include "support/private_namespaces.h"
#include "support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using brisel::test_support::readText;

// "launches": the launches of tray_session.py; "texts": its runs about what the user reads;
// "full_home": homes on full file systems; "display_end": the application's X server ends; the others
// each one run of it: a tray host that comes after the application's wait (StatusNotifierItem, XEmbed),
// the launcher when its application ends early, an update check that never finishes and Preferences.
class TrayEndToEnd : public ::testing::TestWithParam<std::string> {};

// The runs that start without a tray host: they start one, if any, themselves.
bool startsWithoutATrayHost(const std::string& run) {
    return run == "late_status_notifier" || run == "late_xembed" || run == "launcher_follows";
}

TEST_P(TrayEndToEnd, LaunchMenuServiceLoginItemAndQuitOnARealDisplayAndBus) {
    const brisel::test_support::TemporaryFolder folder;
    const fs::path artefacts = fs::path(BRISEL_BINARY_DIR) / "test-artefacts";
    fs::create_directories(artefacts);
    for (const char* sub : {"home", "tmp", "runtime", "x11", "logs"}) {
        fs::create_directories(folder.path() / sub);
    }
    fs::permissions(folder.path() / "runtime", fs::perms::owner_all);
    const std::string source = BRISEL_SOURCE_DIR "/tests";
    const fs::path script = folder.path() / "session.sh";
    std::ofstream(script)
        << "set -eu\n"
        << "export F='" << folder.path().string() << "'\n"
        << "ip link set lo up\n"
        << "mkdir -p /tmp/.X11-unix && mount --bind \"$F/x11\" /tmp/.X11-unix\n"
        << "export HOME=\"$F/home\" TMPDIR=\"$F/tmp\" XDG_RUNTIME_DIR=\"$F/runtime\"\n"
        << "unset XDG_CONFIG_HOME XDG_DATA_HOME QT_QPA_PLATFORM WAYLAND_DISPLAY\n"
        // Under ThreadSanitizer, the accesses that Qt and the libraries under it make through the
        // sanitizer's interceptors go unchecked (our own code's stay checked): their threads (host
        // lookups, the X event queue) free and signal what they synchronise invisibly to it, and the
        // runtime of this compiler aborts while it reports a race found when a block is freed, before
        // any suppression is consulted.
        << "export TSAN_OPTIONS=\"${TSAN_OPTIONS:-}:ignore_noninstrumented_modules=1\"\n"
        << "export LSAN_OPTIONS=\"suppressions=" << source
        << "/desktop/qt_leaks.supp:print_suppressions=0\"\n"
        << "Xvfb :9 -nolock -nolisten tcp -screen 0 1024x768x24 >\"$F/xvfb.log\" 2>&1 &\n"
        << "for i in $(seq 400); do [ -S /tmp/.X11-unix/X9 ] && break; sleep 0.05; done\n"
        << "[ -S /tmp/.X11-unix/X9 ] || { echo 'FAILED: Xvfb did not start'; cat \"$F/xvfb.log\"; exit 1; }\n"
        << "export DISPLAY=:9\n"
        << "exec dbus-run-session -- bash -c '\n";
    if (!startsWithoutATrayHost(GetParam())) {
        std::ofstream(script, std::ios::app)
            << "  /usr/bin/python3 " << source
            << "/desktop/e2e/status_notifier_watcher.py >\"$F/watcher.out\" 2>&1 &\n"
            << "  for i in $(seq 400); do grep -q WATCHING \"$F/watcher.out\" && break; sleep 0.05; done\n"
            << "  grep -q WATCHING \"$F/watcher.out\" || { echo FAILED: no tray host; cat "
               "\"$F/watcher.out\"; "
               "exit 1; }\n";
    }
    std::ofstream(script, std::ios::app)
        << "  exec /usr/bin/python3 " << source << "/desktop/e2e/tray_session.py --app \""
        << BRISEL_APPLICATION << "\" --launcher \"" << BRISEL_LAUNCHER << "\" --client " << source
        << "/e2e/ws_client.py"
        << " --screen-grab " << BRISEL_SCREEN_GRAB << " --alert-key " << BRISEL_ALERT_KEY << " --screenshot "
        << (artefacts / ("tray_menu_" + GetParam() + ".png")).string() << " --logs \"$F/logs\" --runs "
        << GetParam() << "'\n";
    const fs::path out = folder.path() / "session.out";
    const std::string command =
        brisel::test_support::privateNamespaceCommand(script, out, std::chrono::seconds(280));
    const int status = std::system(command.c_str());
    std::string logs;
    for (const auto& run : fs::directory_iterator(folder.path() / "logs")) {
        logs += "--- " + run.path().filename().string() + "\n" + readText(run.path());
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(out) << logs;
    EXPECT_NE(readText(out).find("PASS"), std::string::npos) << readText(out) << logs;
    if (GetParam() == "launches" || GetParam() == "texts" || GetParam().starts_with("late_")) {
        EXPECT_TRUE(fs::exists(artefacts / ("tray_menu_" + GetParam() + ".png")));  // the menu, open
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, TrayEndToEnd,
                         ::testing::Values("launches", "texts", "full_home", "display_end",
                                           "late_status_notifier", "late_xembed", "launcher_follows",
                                           "update_deadline", "preferences"),
                         [](const ::testing::TestParamInfo<std::string>& run) { return run.param; });

}  // namespace
