// Latency measurement end to end: the real service flashes the library it finds in the fake cloud's
// build onto a simulated board, reads the board's latency lines and reports the mean.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cloud/build_records.h"
#include "support/eventually.h"
#include "support/large_build.h"
#include "workflow_e2e_fixture.h"

namespace brisel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kModelId = 5;
const std::string kLibraryKey = "lib/rf-model.bin";

// One latency reply: its status and message.
struct LatencyReply {
    std::string status;
    std::string message;
    friend bool operator==(const LatencyReply&, const LatencyReply&) = default;
    friend std::ostream& operator<<(std::ostream& out, const LatencyReply& reply) {
        return out << reply.status << " \"" << reply.message << "\"";
    }
};

class LatencyEndToEnd : public WorkflowEndToEnd {
  protected:
    // Scripts run `runId`: the board kind, the build (status `status`, one RANDOM_FOREST model), and
    // the library image with `firmware` under kLibraryKey.
    void scriptRun(std::int64_t runId, std::optional<FirmwarePersonality> firmware,
                   cloud::BuildStatus status = cloud::BuildStatus::DONE,
                   common::DeviceKind kind = common::DeviceKind::NANO_33_BLE) {
        scriptRun(runId, std::move(firmware), ScriptedReply::json(200, buildText(runId, status)), kind);
    }

    // The same with `build` as the reply to the build's GET.
    void scriptRun(std::int64_t runId, std::optional<FirmwarePersonality> firmware, ScriptedReply build,
                   common::DeviceKind kind = common::DeviceKind::NANO_33_BLE) {
        const std::string run = "/api/run/" + std::to_string(runId);
        cloud->reply(
            "GET", run + "/device_kind",
            ScriptedReply::json(200, R"({"device_kind": ")" + std::string(common::rawValue(kind)) + "\"}"));
        cloud->reply("GET", "/api/build/" + std::to_string(runId), std::move(build));
        if (firmware) {
            const auto image = makeTestImage(*firmware);
            ScriptedReply library = ScriptedReply::text(200, std::string(image.begin(), image.end()));
            library.contentType = "application/octet-stream";
            cloud->reply("GET", run + "/result/" + kLibraryKey, std::move(library));
        }
        cloud->reply("PATCH", "/api/model/" + std::to_string(kModelId), ScriptedReply::json(200, "{}"));
        cloud->reply("PATCH", run, ScriptedReply::json(200, "{}"));
    }

    // The build of run `runId` (status `status`, one RANDOM_FOREST model) as JSON text of at least
    // `bytes` bytes: as many predictions of the model as that takes, as a large project has.
    static std::string buildText(std::int64_t runId, cloud::BuildStatus status = cloud::BuildStatus::DONE,
                                 std::size_t bytes = 0) {
        return buildTextOfSize(runId, status, kModelId, kLibraryKey, bytes);
    }

    std::string request(std::int64_t runId, std::int64_t modelId = kModelId) const {
        return R"({"measure_latency": true, "command": "measure_latency", )" + cloudFields() +
               R"(, "run_id": )" + std::to_string(runId) + R"(, "model_id": )" + std::to_string(modelId) +
               "}";
    }

    // The latency replies of one request, up to its last one ("DONE", "ERROR" or "WARNING" not
    // followed by more within a short wait); each one waited for up to `patience`.
    std::vector<LatencyReply> latencyReplies(test_support::WebSocketTestClient& client,
                                             std::chrono::seconds patience = 60s) const {
        std::vector<LatencyReply> replies;
        auto wait = patience;
        while (auto received = client.receive(std::chrono::duration_cast<std::chrono::milliseconds>(wait))) {
            const auto json = nlohmann::json::parse(received->payload, nullptr, false);
            if (json.is_discarded() || json["data"]["command"] != "latency") {
                continue;
            }
            replies.push_back({json["data"]["status"], json["data"]["data"].value("message", "")});
            const std::string& status = replies.back().status;
            const bool last = status == "DONE" || status == "WARNING" ||
                              (status == "ERROR" &&
                               replies.back().message.find("notify API of latency") == std::string::npos);
            wait = last ? 1s : patience;
        }
        return replies;
    }

    // The replies of a measurement of run `runId` that succeeds.
    static std::vector<LatencyReply> measured(std::int64_t runId) {
        return {{"INFO", "Connecting to REST API..."},
                {"INFO", "Flashing library for RANDOM_FOREST"},
                {"SUCCESS", "Latency measured"},
                {"DONE", "Latency measured:" + std::to_string(runId)}};
    }

    std::vector<RecordedRequest> patches() const {
        std::vector<RecordedRequest> found;
        for (auto& request : cloud->requests()) {
            if (request.method == "PATCH") {
                found.push_back(std::move(request));
            }
        }
        return found;
    }
};

FirmwarePersonality latencyFirmware(std::vector<std::int64_t> latencies,
                                    BoardFault fault = BoardFault::none) {
    FirmwarePersonality firmware;
    firmware.kind = FirmwareKind::latency;
    firmware.latencies = std::move(latencies);
    firmware.fault = fault;
    return firmware;
}

// The board writes each line in two halves: "LATENCY: 1" | "23456789\r\n" for a nine-digit value,
// "LATENCY: " | "1234567\r\n" for a seven-digit one.
FirmwarePersonality splitLatencyFirmware(std::int64_t latency) {
    FirmwarePersonality firmware = latencyFirmware({latency});
    firmware.splitLines = true;
    return firmware;
}

TEST_F(LatencyEndToEnd, AMeasuredLatencyIsReportedToTheModelAndTheRunAndTheBrowser) {
    simulator->usb().plug(common::DeviceKind::NANO_33_BLE, UsbBoardMode::application);
    startService(0.05);
    auto client = browser();
    struct Row {
        const char* label;
        FirmwarePersonality firmware;
        std::string logged;
        std::int64_t latency = 42;
    };
    const std::vector<Row> rows{
        {"good lines", latencyFirmware({42}), "Successfully measured latency for RANDOM_FOREST"},
        {"a trailing blank and a 20-digit value are ignored",
         latencyFirmware({42}, BoardFault::malformedLatencies), "Malformed value received, ignoring"},
        {"a line of 300000 bytes does no harm", latencyFirmware({42}, BoardFault::overlongLines),
         "Successfully measured latency for RANDOM_FOREST"},
        {"lines cut inside the number", splitLatencyFirmware(123456789),
         "Successfully measured latency for RANDOM_FOREST", 123456789},
        {"prefix and number in separate writes", splitLatencyFirmware(1234567),
         "Successfully measured latency for RANDOM_FOREST", 1234567},
    };
    std::int64_t runId = 10;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        scriptRun(++runId, row.firmware);
        const std::size_t patchesBefore = patches().size();
        ASSERT_TRUE(client.sendText(request(runId)));
        EXPECT_EQ(latencyReplies(client), measured(runId)) << service->log();
        const auto sent = patches();
        ASSERT_EQ(sent.size(), patchesBefore + 3);
        EXPECT_EQ(sent[patchesBefore].path, "/api/model/5");
        EXPECT_EQ(sent[patchesBefore].body, R"({"latency":)" + std::to_string(row.latency) + "}");
        const std::string run = "/api/run/" + std::to_string(runId);
        EXPECT_EQ(sent[patchesBefore + 1].path, run);
        EXPECT_EQ(sent[patchesBefore + 1].body,
                  R"({"latency_status":1,"latency_error":false,"status":"SUCCESS"})");
        EXPECT_EQ(sent[patchesBefore + 2].path, run);
        EXPECT_EQ(sent[patchesBefore + 2].body,
                  R"({"latency_status":1,"latency_error":false,"status":"DONE"})");
        EXPECT_TRUE(test_support::eventuallyContains([&] { return service->log(); }, row.logged, 20s));
    }
    const auto board = simulator->usb().boards().front();
    EXPECT_EQ(board.imagesFlashed.size(), rows.size());
    EXPECT_EQ(board.speeds.back(), 115200U);
}

// A large project's build carries every model's predictions: builds of 5 MiB and 40 MiB are measured
// like a small one.
TEST_F(LatencyEndToEnd, ALargeProjectsBuildIsMeasuredLikeASmallOne) {
    simulator->usb().plug(common::DeviceKind::NANO_33_BLE, UsbBoardMode::application);
    startService(0.05);
    auto client = browser();
    std::int64_t runId = 40;
    for (const std::size_t mebibytes : {std::size_t{5}, std::size_t{40}}) {
        SCOPED_TRACE(std::to_string(mebibytes) + " MiB");
        ++runId;
        scriptRun(runId, latencyFirmware({42}),
                  ScriptedReply::json(200, buildText(runId, cloud::BuildStatus::DONE, mebibytes << 20)));
        ASSERT_TRUE(client.sendText(request(runId)));
        EXPECT_EQ(latencyReplies(client), measured(runId)) << service->log();
    }
}

// A page may start many measurements at once against builds of 60 MiB: the builds take turns, and each
// is decoded while its text is read, keeping only what the measurement reads, so that the service's
// peak memory stays far below what eight builds held at once took; each measurement gets its build and
// ends with its reply, and the service lives on.
TEST_F(LatencyEndToEnd, EightMeasurementsOfLargeBuildsAtOnceStayWithinBoundedMemory) {
    simulator->usb().plug(common::DeviceKind::NANO_33_BLE, UsbBoardMode::application);
    startService(1.0);
    // A build still running: a measurement that has decoded it ends with its WARNING. The first two
    // replies come after a pause, so that all eight measurements are in the service together.
    constexpr std::int64_t kRunId = 60;
    ScriptedReply build =
        ScriptedReply::json(200, buildText(kRunId, cloud::BuildStatus::ACTIVE, std::size_t{60} << 20));
    scriptRun(kRunId, std::nullopt, build);
    ScriptedReply late = build;
    late.delay = 5s;
    cloud->replies("GET", "/api/build/" + std::to_string(kRunId), {late, late, std::move(build)});
    std::vector<test_support::WebSocketTestClient> browsers;
    for (int page = 0; page < 8; ++page) {
        browsers.push_back(browser());
    }
    // Each request once the one before has found the board: the simulated boards' device registry takes
    // one lookup at a time.
    for (std::size_t page = 0; page < browsers.size(); ++page) {
        ASSERT_TRUE(browsers[page].sendText(request(kRunId)));
        ASSERT_TRUE(test_support::eventually(
            [&] { return test_support::occurrences(service->log(), "Getting build...") == page + 1; }, 60s))
            << service->log();
    }
    const std::vector<LatencyReply> expected{
        {"INFO", "Connecting to REST API..."},
        {"WARNING", "No library found for RANDOM_FOREST model, skipping latency measurement."}};
    for (auto& page : browsers) {
        // Builds are fetched two at a time: the last one may wait for six others.
        EXPECT_EQ(latencyReplies(page, 240s), expected) << service->log();
    }
    const std::uintmax_t peakKiB = test_support::processStatusField(service->pid(), "VmHWM");
    RecordProperty("peak_rss_kib", std::to_string(peakKiB));
    EXPECT_LT(peakKiB, std::uintmax_t{1} << 20) << "KiB";
    // The log file may still be catching up.
    EXPECT_TRUE(test_support::eventually(
        [&] { return test_support::occurrences(service->log(), "Got build with id 60") == 8; }, 20s))
        << service->log();
    // A measurement that had to wait for its turn says so, and when its turn came.
    const std::string log = service->log();
    EXPECT_EQ(test_support::occurrences(
                  log, "Waiting for a turn to get build 60: at most 2 builds are fetched at once"),
              test_support::occurrences(log, "Got a turn to get build 60"));
    auto later = service->connect();
    EXPECT_TRUE(later) << "the service no longer accepts a browser";
}

// A build reply past its cap, whether its length says so or it never ends, is asked for once: the
// measurement ends with its ERROR, the log says that the reply was larger than the service accepts,
// and the service's memory grows by at most 256 MB (the reply is never held in memory).
TEST_F(LatencyEndToEnd, ABuildReplyPastItsCapEndsTheMeasurementAfterOneGetWithinBoundedMemory) {
    simulator->usb().plug(common::DeviceKind::NANO_33_BLE, UsbBoardMode::application);
    startService(0.05);
    auto client = browser();
    const std::uintmax_t memoryBefore = test_support::processStatusField(service->pid(), "VmRSS");
    struct Row {
        const char* label;
        std::int64_t runId;
        ScriptedReply build;
    };
    ScriptedReply announced = ScriptedReply::json(200, buildText(50));
    announced.paddedLength = std::uint64_t{300} << 20;
    ScriptedReply endless = ScriptedReply::json(200, buildText(51));
    endless.ending = ReplyEnding::endless;
    const std::vector<Row> rows{{"announces 300 MiB", 50, announced}, {"never ends", 51, endless}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        scriptRun(row.runId, latencyFirmware({42}), row.build);
        ASSERT_TRUE(client.sendText(request(row.runId)));
        const std::vector<LatencyReply> expected{{"INFO", "Connecting to REST API..."},
                                                 {"ERROR", "Failed to get build from API"}};
        EXPECT_EQ(latencyReplies(client), expected) << service->log();
        const auto requests = cloud->requests();
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                [&](const RecordedRequest& request) {
                                    return request.path == "/api/build/" + std::to_string(row.runId);
                                }),
                  1);
    }
    const std::uintmax_t growthKiB = test_support::processStatusField(service->pid(), "VmHWM") - memoryBefore;
    RecordProperty("memory_growth_kib", std::to_string(growthKiB));
    EXPECT_LE(growthKiB, 256U * 1000 * 1000 / 1024);
    // The transport's line and the measurement's, for each row (the log file may still be catching up).
    EXPECT_TRUE(test_support::eventually(
        [&] {
            return test_support::occurrences(service->log(), "is larger than the service accepts for it") ==
                   4;
        },
        20s))
        << service->log();
    const std::string log = service->log();
    EXPECT_EQ(test_support::occurrences(log,
                                        "Failed to retrieve build due to error: APIError(statusCode: "
                                        "Optional(200), message: \"the reply to GET "),
              2U)
        << log;
    EXPECT_EQ(log.find("Check the server address"), std::string::npos);
    EXPECT_TRUE(patches().empty());
}

TEST_F(LatencyEndToEnd, EveryFailureEndsTheMeasurementWithItsOneReply) {
    const auto boardId = simulator->usb().plug(common::DeviceKind::NANO_33_BLE, UsbBoardMode::application);
    startService(0.05);
    auto client = browser();
    const auto notDone = [this] {
        const std::int64_t runId = 21;
        scriptRun(runId, latencyFirmware({42}), cloud::BuildStatus::ACTIVE);
        return runId;
    };
    struct Row {
        const char* label;
        std::function<std::int64_t()> arrange;
        std::int64_t modelId;
        LatencyReply last;
        bool reachesFlashing;
        bool flashes;
    };
    const std::vector<Row> rows{
        {"no board kind",
         [] { return std::int64_t{20}; },
         kModelId,
         {"ERROR", "Failed to get device kind from API"},
         false,
         false},
        {"build still running",
         notDone,
         kModelId,
         {"WARNING", "No library found for RANDOM_FOREST model, skipping latency measurement."},
         false,
         false},
        {"no board of the kind",
         [this] {
             scriptRun(22, latencyFirmware({42}), cloud::BuildStatus::DONE,
                       common::DeviceKind::NICLA_SENSE_ME);
             return std::int64_t{22};
         },
         kModelId,
         {"ERROR", "Device not connected"},
         false,
         false},
        {"no build",
         [this] {
             cloud->reply("GET", "/api/run/23/device_kind",
                          ScriptedReply::json(200, R"({"device_kind": "NANO_33_BLE"})"));
             return std::int64_t{23};
         },
         kModelId,
         {"ERROR", "Failed to get build from API"},
         false,
         false},
        {"no such model",
         [this] {
             scriptRun(24, latencyFirmware({42}));
             return std::int64_t{24};
         },
         99,
         {"ERROR", "Failed to find model 99 for build 24"},
         false,
         false},
        {"no library file",
         [this] {
             scriptRun(26, std::nullopt);
             return std::int64_t{26};
         },
         kModelId,
         {"ERROR",
          "Failed to download device binary due to error APIError(statusCode: Optional(404), message: "},
         true,
         false},
        {"a silent board",
         [this] {
             scriptRun(25, latencyFirmware({42}, BoardFault::silence));
             return std::int64_t{25};
         },
         kModelId,
         {"ERROR", "Unable to read latency value for RANDOM_FOREST - model id: 5"},
         true,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::int64_t runId = row.arrange();
        const std::size_t flashedBefore = simulator->usb().board(boardId)->imagesFlashed.size();
        ASSERT_TRUE(client.sendText(request(runId, row.modelId)));
        std::vector<LatencyReply> expected{{"INFO", "Connecting to REST API..."}};
        if (row.reachesFlashing) {
            expected.push_back({"INFO", "Flashing library for RANDOM_FOREST"});
        }
        auto replies = latencyReplies(client);
        // A REST error's own text follows the fixed part of the message.
        if (!replies.empty() && replies.back().message.starts_with(row.last.message)) {
            replies.back().message = row.last.message;
        }
        expected.push_back(row.last);
        EXPECT_EQ(replies, expected) << service->log();
        EXPECT_EQ(simulator->usb().board(boardId)->imagesFlashed.size(),
                  flashedBefore + (row.flashes ? 1 : 0));
    }
    EXPECT_TRUE(patches().empty());
}

TEST_F(LatencyEndToEnd, FailedReportsAreEachAnsweredOnceAndTheRunStillGetsItsFinalUpdate) {
    simulator->usb().plug(common::DeviceKind::NANO_33_BLE, UsbBoardMode::application);
    startService(0.05);
    auto client = browser();
    scriptRun(30, latencyFirmware({42}));
    cloud->reply("PATCH", "/api/model/5", ScriptedReply::json(500, R"({"error": "down"})"));
    ASSERT_TRUE(client.sendText(request(30)));
    auto replies = latencyReplies(client);
    ASSERT_EQ(replies.size(), 4U) << service->log();
    EXPECT_EQ(replies[2].status, "ERROR");
    EXPECT_EQ(
        replies[2].message.rfind("Failed to notify API of latency due to error APIError(statusCode: ", 0),
        0U);
    EXPECT_EQ(replies[3], (LatencyReply{"DONE", "Latency measured:30"}));

    cloud->reply("PATCH", "/api/model/5", ScriptedReply::json(200, "{}"));
    scriptRun(31, latencyFirmware({42}));
    cloud->reply("PATCH", "/api/run/31", ScriptedReply::json(500, R"({"error": "down"})"));
    ASSERT_TRUE(client.sendText(request(31)));
    replies = latencyReplies(client);
    ASSERT_EQ(replies.size(), 5U) << service->log();
    EXPECT_EQ(replies[2], (LatencyReply{"SUCCESS", "Latency measured"}));
    EXPECT_EQ(replies[3].message.rfind("Failed to notify API of latency due to error APIError(", 0), 0U);
    EXPECT_EQ(replies[4].status, "ERROR");
    EXPECT_EQ(replies[4].message.rfind("Failed to notify API of final status due to error APIError(", 0), 0U);
}

}  // namespace
}  // namespace brisel::test
