// A page and a cloud that ask too much, end to end: a flood of requests against a cloud that never
// answers runs a bounded number of workflows on a bounded number of threads and refuses the rest as
// busy, a page that does so leaves places to another page and frees its own when it closes, and a reply
// that never ends fails its request at its first try within bounded memory.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/dispatch.h"
#include "support/eventually.h"
#include "support/raw_tcp_server.h"
#include "workflow_e2e_fixture.h"
#include "workflows/workflow_threads.h"

namespace brisel::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 60s;

// Requests in the flood: a few hundred, or BRISEL_FLOOD_REQUESTS for a measurement run.
std::size_t floodRequests() {
    const char* value = std::getenv("BRISEL_FLOOD_REQUESTS");
    return value != nullptr ? std::stoul(value) : 400;
}

std::string startRequest(int port) {
    return R"({"startDataCollection": true, "command": "start", "project_id": 9, "scheme": "http", )"
           R"("host": "localhost", "port": ")" +
           std::to_string(port) +
           R"(", "auth_token": "t", "kind": "TRAINING", "num_instances": 1, "label": "l", )"
           R"("dataset_name": "d", "sensor_config": [], "data_collection_type": "USB"})";
}

// The "status" and "data" of the next "datacollection" reply, or none within kWait.
std::optional<nlohmann::json> nextCollectionReply(test_support::WebSocketTestClient& client) {
    auto text = test_support::receiveContaining(client, "\"datacollection\"", kWait);
    if (!text) {
        return std::nullopt;
    }
    return nlohmann::json::parse(*text)["data"];
}

std::string microseconds(std::chrono::steady_clock::duration span) {
    return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(span).count());
}

using ResourceBounds = WorkflowEndToEnd;

TEST_F(ResourceBounds, AFloodOfRequestsRunsBoundedWorkflowsAndTheRestAreToldTheServiceIsBusy) {
    // Takes every connection and never answers: each accepted collection waits for its cloud.
    RawTcpServer silent({{RawExchange::Reading::headerOnly, "", RawExchange::Ending::stayOpen}});
    startService();
    auto client = browser();
    const std::size_t kRequests = floodRequests();
    const std::uintmax_t memoryBefore = test_support::processStatusField(service->pid(), "VmRSS");
    const std::vector<std::string> requests(kRequests, startRequest(silent.port()));
    ASSERT_TRUE(client.sendMessages(requests));
    // Answered while the service still works through the flood.
    const auto handshakeStart = std::chrono::steady_clock::now();
    auto second = browser();
    ASSERT_TRUE(second.sendText(R"({"buildNumber": 0})"));
    const bool answered = test_support::receiveContaining(second, "\"handshake\"", kWait).has_value();
    const auto handshake = std::chrono::steady_clock::now() - handshakeStart;

    std::size_t started = 0;
    std::size_t refused = 0;
    std::uintmax_t mostThreads = 0;
    while (started + refused < kRequests) {
        auto reply = nextCollectionReply(client);
        ASSERT_TRUE(reply) << started << " started, " << refused << " refused\n" << service->log();
        const std::string status = (*reply)["status"];
        if (status == "INITIALIZE") {
            ++started;
        } else if (status == "ERROR") {
            EXPECT_EQ((*reply)["data"]["message"],
                      workflows::busyMessage(workflows::WorkflowRefusal::connectionShareUsed));
            ++refused;
        }
        mostThreads = std::max(mostThreads, test_support::processStatusField(service->pid(), "Threads"));
    }
    RecordProperty("most_threads", std::to_string(mostThreads));
    RecordProperty("memory_growth_kib",
                   std::to_string(test_support::processStatusField(service->pid(), "VmHWM") - memoryBefore));
    RecordProperty("handshake_us", microseconds(handshake));
    EXPECT_EQ(started, workflows::kMaxWorkflowsPerConnection);
    EXPECT_EQ(refused, kRequests - workflows::kMaxWorkflowsPerConnection);
    // The workflows, the pool at its bound and a margin for the service's own threads.
    EXPECT_LE(mostThreads, workflows::kMaxRunningWorkflows + common::kMaxGlobalQueueThreads + 32);
    EXPECT_TRUE(answered) << "a second client's handshake was not answered";
}

TEST_F(ResourceBounds, APageWaitingForASilentCloudLeavesPlacesToAnotherAndFreesItsOwnWhenItCloses) {
    using Clock = std::chrono::steady_clock;
    RawTcpServer silent({{RawExchange::Reading::headerOnly, "", RawExchange::Ending::stayOpen}});
    startService();
    auto hog = browser();
    const std::vector<std::string> requests(workflows::kMaxRunningWorkflows, startRequest(silent.port()));
    ASSERT_TRUE(hog.sendMessages(requests));
    std::size_t started = 0;
    for (std::size_t replies = 0; replies < requests.size();) {
        auto reply = nextCollectionReply(hog);
        ASSERT_TRUE(reply) << started << " started\n" << service->log();
        const std::string status = (*reply)["status"];
        if (status == "INITIALIZE") {
            ++started;
        }
        if (status == "INITIALIZE" || status == "ERROR") {
            ++replies;
        }
    }
    ASSERT_EQ(started, workflows::kMaxWorkflowsPerConnection);
    ASSERT_TRUE(test_support::eventually([&] { return silent.connections() == started; }, kWait));

    auto other = browser();
    const auto checkAsked = Clock::now();
    ASSERT_TRUE(other.sendText(
        R"({"checkDeviceConnection": true, "command": "check", "deviceKind": "NANO_33_IOT"})"));
    const auto check = test_support::receiveContaining(other, "check_device_connection", kWait);
    const auto checkTook = Clock::now() - checkAsked;
    ASSERT_TRUE(check) << service->log();
    EXPECT_NE(check->find(R"("status":"DONE")"), std::string::npos) << *check;

    const auto closed = Clock::now();
    hog.close();
    ASSERT_TRUE(other.sendText(startRequest(silent.port())));
    const bool startReachedCloud =
        test_support::eventually([&] { return silent.connections() > started; }, kWait);
    const auto startTook = Clock::now() - closed;
    EXPECT_TRUE(test_support::eventuallySees(
        [&] {
            return test_support::occurrences(
                service->log(),
                "The browser connection closed before the cloud answered; the data collection ends");
        },
        [&](std::size_t ended) { return ended == started; }, "every collection of the closed page to end",
        kWait));
    const auto placesFreed = Clock::now() - closed;
    // The closed page's calls are cancelled, not left to their tries: only the other page's stays open.
    EXPECT_TRUE(
        test_support::eventuallyEquals([&] { return silent.openConnections(); }, std::size_t{1}, kWait));
    const auto cloudConnectionsClosed = Clock::now() - closed;

    RecordProperty("check_us", microseconds(checkTook));
    RecordProperty("start_after_close_us", microseconds(startTook));
    RecordProperty("places_freed_us", microseconds(placesFreed));
    RecordProperty("cloud_connections_closed_us", microseconds(cloudConnectionsClosed));
    EXPECT_LE(checkTook, 1s);
    EXPECT_TRUE(startReachedCloud) << service->log();
    EXPECT_LE(startTook, 5s);
    EXPECT_LE(placesFreed, 5s);
    EXPECT_LE(cloudConnectionsClosed, 5s);
}

TEST_F(ResourceBounds, ACloudReplyThatNeverEndsFailsItsRequestWithinBoundedMemory) {
    RawTcpServer endless(
        {{RawExchange::Reading::wholeRequest,
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
          RawExchange::Ending::endlessBlankChunks}});
    startService();
    auto client = browser();
    const std::uintmax_t memoryBefore = test_support::processStatusField(service->pid(), "VmRSS");
    ASSERT_TRUE(client.sendText(startRequest(endless.port())));

    std::optional<nlohmann::json> reply;
    while ((reply = nextCollectionReply(client)) && (*reply)["status"] != "ERROR") {
    }
    ASSERT_TRUE(reply) << service->log();

    const std::uintmax_t growthKiB = test_support::processStatusField(service->pid(), "VmHWM") - memoryBefore;
    RecordProperty("memory_growth_kib", std::to_string(growthKiB));
    RecordProperty("tries", std::to_string(endless.connections()));
    EXPECT_NE((*reply)["data"]["message"].get<std::string>().find("is larger than the service accepts"),
              std::string::npos)
        << reply->dump();
    EXPECT_EQ(endless.connections(), 1U) << "a reply past its cap was asked for again";
    // The line was logged before the reply went out; the log file may still be catching up.
    EXPECT_TRUE(test_support::eventuallyContains(
        [&] { return service->log(); }, "Generic network request data task failed: responseTooLarge", kWait));
    EXPECT_LE(growthKiB, 256U * 1000 * 1000 / 1024);
}

}  // namespace
}  // namespace brisel::test
