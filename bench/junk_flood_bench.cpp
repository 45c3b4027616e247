// What a page that floods its connection with junk costs the disk: the real brisel_core takes ~4 KiB
// messages that are no request, as fast as it reads them, for 10 s (or the seconds given with
// --seconds N), once with its log file well below its size limit and once with the log at the limit
// (each line then brings trims of the file). Prints the bytes the service caused to be written to
// storage (write_bytes of /proc/<pid>/io, the log's trims included) per byte of message sent.
//
// Run:  build/plain/bench/junk_flood_bench [--seconds N] [BRISEL_CORE]
// It runs itself again inside a private network and mount namespace (`unshare -rmn`), so port 4751 is
// its own; the service's home is a temporary folder. Figures are of a shared machine when others are
// busy: the load average is printed first.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "own_namespaces.h"
#include "support/eventually.h"
#include "support/junk_flood.h"
#include "support/service_process.h"
#include "support/temporary_folder.h"

namespace {

using namespace std::chrono_literals;
using brisel::test_support::ServiceProcess;

constexpr std::string_view kInsideVariable = "BRISEL_JUNK_FLOOD_BENCH_INSIDE";
constexpr double kMiB = 1024.0 * 1024.0;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "junk_flood_bench: %s\n", why.c_str());
    std::exit(1);
}

void measure(const std::filesystem::path& executable, const std::filesystem::path& folder, bool logAtLimit,
             std::chrono::seconds length) {
    brisel::test_support::ServiceOptions options;
    options.executable = executable;
    options.folder = folder / (logAtLimit ? "at-limit" : "below-limit");
    options.timeScale = 1.0;
    auto started = ServiceProcess::start(options);
    if (!started) {
        fail("the service did not start: " + started.error());
    }
    ServiceProcess& service = **started;
    const auto logged = [&](const std::string& text) {
        return brisel::test_support::eventually(
            [&] { return brisel::test_support::afterLogFill(service.log()).find(text) != std::string::npos; },
            30s);
    };
    auto connected = service.connect();
    if (!connected || !connected->sendText(R"({"buildNumber": 0, "bench": "before"})") ||
        !logged(R"("bench": "before")")) {
        fail("the service did not log the first request");
    }
    if (logAtLimit) {
        brisel::test_support::fillLogFileToItsLimit(service.home() / ".local/share/velko/desktop_client.log");
    }
    const std::uintmax_t before = brisel::test_support::processIoField(service.pid(), "write_bytes");
    brisel::test_support::JunkFlood flood(*connected, length);
    const auto figures = flood.finish(30s);
    // The log has taken every line of the flood once it has this one.
    auto after = service.connect();
    if (!after || !after->sendText(R"({"buildNumber": 0, "bench": "after"})") ||
        !logged(R"("bench": "after")")) {
        fail("the service did not log the request after the flood");
    }
    const std::uintmax_t written =
        brisel::test_support::processIoField(service.pid(), "write_bytes") - before;
    service.stop();
    std::printf(
        "  log %-12s %9llu messages, %8.1f MiB sent (%.1f MiB/s), %llu replies%s; %7.1f MiB written: "
        "%.5f bytes written per byte sent\n",
        logAtLimit ? "at its limit" : "below it", static_cast<unsigned long long>(figures.messagesSent),
        static_cast<double>(figures.bytesSent) / kMiB,
        static_cast<double>(figures.bytesSent) / kMiB / static_cast<double>(length.count()),
        static_cast<unsigned long long>(figures.replies), figures.sendFailed ? " (send failed)" : "",
        static_cast<double>(written) / kMiB,
        static_cast<double>(written) / static_cast<double>(figures.bytesSent));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::chrono::seconds length = 10s;
    std::filesystem::path executable = BRISEL_SERVICE;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            length = std::chrono::seconds(std::atol(argv[++i]));
        } else {
            executable = std::filesystem::absolute(argv[i]);
        }
    }
    runInOwnNamespaces(kInsideVariable, {},
                       {"--seconds", std::to_string(length.count()), executable.string()});
    if (auto loopback = brisel::test_support::bringLoopbackUp(); !loopback) {
        fail(loopback.error());
    }
    brisel::test_support::TemporaryFolder folder;
    setenv("HOME", folder.path().c_str(), 1);
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    std::printf("junk flood of %lld s on one connection; load average %.2f on %u cores\n",
                static_cast<long long>(length.count()), load, std::thread::hardware_concurrency());
    std::printf("%s\n", executable.c_str());
    measure(executable, folder.path(), false, length);
    measure(executable, folder.path(), true, length);
    return 0;
}
