// The memory that latency measurements of a large project's build cost the real brisel_core: a
// simulated USB board and a fake cloud whose build of 60 MiB (or the MiB given with --mebibytes N)
// carries the model's predictions and is still running, so that each measurement ends with its
// "WARNING" once it has decoded the build. Prints, for one measurement, the growth of the service's
// peak resident memory (VmHWM of /proc/<pid>/status) over its resident memory before the request, as a
// ratio of the build's size (target: at most 1); and for 8 measurements at once, on a fresh service,
// the peak resident memory (target: below 1 GiB) and its growth as a ratio of one build's size.
//
// Run:  build/plain/bench/latency_memory_bench [--mebibytes N] [BRISEL_CORE ...]
// With no service given it measures the brisel_core of its own build; given several builds (one from
// before a change and one from after, say), it measures each in turn. It runs itself again inside a
// private network and mount namespace with the umockdev preload, so port 4751 is its own and the USB
// board is simulated; the services' home and temporary folders are temporary folders.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/device_kind.h"
#include "own_namespaces.h"
#include "support/eventually.h"
#include "support/fake_cloud.h"
#include "support/large_build.h"
#include "support/service_process.h"
#include "support/temporary_folder.h"
#include "support/usb_board_simulator.h"

namespace {

using namespace std::chrono_literals;
namespace test = brisel::test;
namespace support = brisel::test_support;

constexpr std::string_view kInsideVariable = "BRISEL_LATENCY_MEMORY_BENCH_INSIDE";
constexpr std::int64_t kRunId = 60;
constexpr std::int64_t kModelId = 5;
constexpr int kMeasurementsAtOnce = 8;
constexpr double kMiB = 1024.0 * 1024.0;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "latency_memory_bench: %s\n", why.c_str());
    std::exit(1);
}

std::string measureRequest(const test::FakeCloud& cloud) {
    return R"({"measure_latency": true, "command": "measure_latency", "scheme": "http", "host": "localhost", )"
           R"("port": ")" +
           std::to_string(cloud.port()) + R"(", "auth_token": "t", "run_id": )" + std::to_string(kRunId) +
           R"(, "model_id": )" + std::to_string(kModelId) + "}";
}

// Waits for the measurement's last reply; any other end ends the benchmark.
void awaitWarning(support::WebSocketTestClient& browser) {
    for (;;) {
        auto message = browser.receive(std::chrono::milliseconds(10min));
        if (!message) {
            fail("a measurement sent no last reply in time");
        }
        const auto reply = nlohmann::json::parse(message->payload, nullptr, false);
        const std::string status = reply.is_object() ? reply["data"].value("status", "") : "";
        if (status == "WARNING") {
            return;
        }
        if (status == "ERROR") {
            fail("a measurement failed: " + message->payload);
        }
    }
}

struct Peak {
    double beforeMiB = 0;  // resident before the requests
    double peakMiB = 0;    // peak resident after them
};

// Starts `executable`, sends `count` measurements at once, each on a browser connection of its own,
// and waits for all their last replies. The first two replies of the build come after a pause, so that
// all the measurements are in the service together.
Peak measure(const std::filesystem::path& executable, const std::filesystem::path& folder,
             const std::string& umockdevDir, test::FakeCloud& cloud, const std::string& build, int count) {
    test::ScriptedReply reply = test::ScriptedReply::json(200, build);
    test::ScriptedReply late = reply;
    late.delay = 5s;
    cloud.replies("GET", "/api/build/" + std::to_string(kRunId), {late, late, std::move(reply)});
    support::ServiceOptions options;
    options.executable = executable;
    options.folder = folder / std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    options.environment = {{"UMOCKDEV_DIR", umockdevDir}};
    options.timeScale = 1.0;
    auto started = support::ServiceProcess::start(options);
    if (!started) {
        fail("the service did not start: " + started.error());
    }
    support::ServiceProcess& service = **started;
    std::vector<support::WebSocketTestClient> browsers;
    for (int i = 0; i < count; ++i) {
        auto connected = service.connect();
        if (!connected) {
            fail("no browser connection: " + connected.error());
        }
        browsers.push_back(std::move(*connected));
    }
    Peak peak;
    peak.beforeMiB = static_cast<double>(support::processStatusField(service.pid(), "VmRSS")) / 1024.0;
    // Each request once the one before has found the board: the simulated boards' device registry takes
    // one lookup at a time.
    for (std::size_t sent = 1; sent <= browsers.size(); ++sent) {
        browsers[sent - 1].sendText(measureRequest(cloud));
        if (!support::eventually(
                [&] { return support::occurrences(service.log(), "Getting build...") == sent; }, 1min)) {
            fail("a measurement did not find the board");
        }
    }
    for (auto& browser : browsers) {
        awaitWarning(browser);
    }
    peak.peakMiB = static_cast<double>(support::processStatusField(service.pid(), "VmHWM")) / 1024.0;
    service.stop();
    return peak;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mebibytes = 60;
    std::vector<std::filesystem::path> services;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mebibytes") == 0 && i + 1 < argc) {
            mebibytes = static_cast<std::size_t>(std::atol(argv[++i]));
        } else {
            services.push_back(std::filesystem::absolute(argv[i]));
        }
    }
    std::vector<std::string> arguments = {"--mebibytes", std::to_string(mebibytes)};
    for (const auto& service : services) {
        arguments.push_back(service.string());
    }
    runInOwnNamespaces(kInsideVariable, {"env", "LD_PRELOAD=libumockdev-preload.so.0"}, arguments);
    if (services.empty()) {
        services.emplace_back(BRISEL_SERVICE);
    }
    if (auto loopback = support::bringLoopbackUp(); !loopback) {
        fail(loopback.error());
    }
    support::TemporaryFolder folder;
    setenv("HOME", folder.path().c_str(), 1);
    auto usb = test::UsbBoardSimulator::create();
    if (!usb) {
        fail(usb.error());
    }
    (*usb)->plug(brisel::common::DeviceKind::NANO_33_BLE, test::UsbBoardMode::application);
    test::FakeCloud cloud;
    const std::string run = "/api/run/" + std::to_string(kRunId);
    cloud.reply("GET", run + "/device_kind",
                test::ScriptedReply::json(200, R"({"device_kind": "NANO_33_BLE"})"));
    const std::string build = test::buildTextOfSize(kRunId, brisel::cloud::BuildStatus::ACTIVE, kModelId,
                                                    "lib/rf-model.bin", mebibytes << 20);
    const double buildMiB = static_cast<double>(build.size()) / kMiB;

    std::printf("latency measurements of a build of %.1f MiB\n", buildMiB);
    for (const auto& service : services) {
        const Peak one = measure(service, folder.path(), (*usb)->umockdevDir(), cloud, build, 1);
        const Peak many =
            measure(service, folder.path(), (*usb)->umockdevDir(), cloud, build, kMeasurementsAtOnce);
        std::printf("%s\n", service.c_str());
        std::printf(
            "  one measurement:  resident %.1f MiB before, peak %.1f MiB; growth / build size = %.2f "
            "(target <= 1)\n",
            one.beforeMiB, one.peakMiB, (one.peakMiB - one.beforeMiB) / buildMiB);
        std::printf(
            "  %d at once:       resident %.1f MiB before, peak %.1f MiB (target < 1024); growth / "
            "one build's size = %.2f\n",
            kMeasurementsAtOnce, many.beforeMiB, many.peakMiB, (many.peakMiB - many.beforeMiB) / buildMiB);
        std::fflush(stdout);
    }
    return 0;
}
