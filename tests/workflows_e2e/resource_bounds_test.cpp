// A page and a cloud that ask too much, end to end: a flood of requests against a cloud that never
// answers runs a bounded number of workflows on a bounded number of threads and refuses the rest as
// busy, a page that does so leaves places to another page and frees its own when it closes, and a reply
// that never ends fails its request at its first try within bounded memory.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/dispatch.h"
#include "support/eventually.h"
#include "support/raw_tcp_server.h"
#include "workflow_e2e_fixture.h"
#include "workflows/short_requests.h"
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

// Bursts of short requests on one page (device checks, syncs of collections without local files) are
// answered in full, before and while the page holds its share of long workflows against a silent
// cloud; a long request past the share is told that its page runs its share already, and one past the
// service's bound that the service runs as many as it can.
TEST_F(ResourceBounds, BurstsOfShortRequestsAreAnsweredInFullAndARefusalNamesTheBoundMet) {
    RawTcpServer silent({{RawExchange::Reading::headerOnly, "", RawExchange::Ending::stayOpen}});
    startService();
    auto page = browser();
    std::size_t pagesHoldingShares = 0;
    const auto check = [](std::size_t) {
        return std::string(
            R"({"checkDeviceConnection": true, "command": "check", "deviceKind": "NANO_33_IOT"})");
    };
    const auto checked = [](std::size_t) {
        return std::string(
            R"({"command":"desktopClientResponse","status":"MESSAGE","data":{"command":)"
            R"("check_device_connection","status":"DONE","data":{"usb":"false","wifi":"false"}}})");
    };
    const auto sync = [](std::size_t index) {
        return R"({"collectionSyncRequest": true, "collection_id": )" + std::to_string(500 + index) +
               R"(, "project_id": 9, "host": "localhost", "auth_token": "t", "port": "1", "deviceKind": "NANO_33_BLE"})";
    };
    const auto nothingToSync = [](std::size_t index) {
        return R"({"command":"desktopClientResponse","status":"MESSAGE","data":{"command":"collection_sync",)"
               R"("status":"ERROR","data":{"message":"No local data collection files to upload for collection )" +
               std::to_string(500 + index) + R"("}}})";
    };
    struct Burst {
        const char* label;
        std::size_t count;
        std::function<std::string(std::size_t)> request;
        std::function<std::string(std::size_t)> reply;
        std::string command;
    };
    const std::vector<Burst> bursts{
        {"17 device checks", 17, check, checked, "check_device_connection"},
        {"40 device checks", 40, check, checked, "check_device_connection"},
        {"40 syncs of collections without local files", 40, sync, nothingToSync, "collection_sync"},
    };
    // Fewer short requests in all than one connection may have waiting: the case holds however late the
    // threads of an answered burst end.
    std::size_t askedInAll = 0;
    const auto answeredInFull = [&](const Burst& burst) {
        SCOPED_TRACE(burst.label);
        askedInAll += burst.count;
        ASSERT_LE(askedInAll, workflows::kMaxShortRequestsPerConnection);
        std::vector<std::string> requests;
        std::multiset<std::string> expected;
        for (std::size_t index = 0; index < burst.count; ++index) {
            requests.push_back(burst.request(index));
            expected.insert(burst.reply(index));
        }
        ASSERT_TRUE(page.sendMessages(requests));
        std::vector<std::string> unexpected;
        for (std::size_t replies = 0; replies < burst.count; ++replies) {
            auto reply = test_support::receiveContaining(page, "\"" + burst.command + "\"", kWait);
            ASSERT_TRUE(reply) << replies << " replies\n" << service->log();
            if (const auto found = expected.find(*reply); found != expected.end()) {
                expected.erase(found);
            } else {
                unexpected.push_back(*reply);
            }
        }
        EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected replies, the first:\n"
                                        << unexpected.front();
    };
    for (const auto& burst : bursts) {
        answeredInFull(burst);
    }

    // The page takes its share of long workflows, which wait for the silent cloud.
    const std::string start = startRequest(silent.port());
    const auto takeShare = [&](test_support::WebSocketTestClient& client) {
        ASSERT_TRUE(
            client.sendMessages(std::vector<std::string>(workflows::kMaxWorkflowsPerConnection, start)));
        // Each workflow waits for the cloud once it has reached it.
        const std::size_t waiting = ++pagesHoldingShares * workflows::kMaxWorkflowsPerConnection;
        ASSERT_TRUE(test_support::eventually([&] { return silent.connections() >= waiting; }, kWait))
            << service->log();
    };
    // The next "datacollection" reply of `client` whose status is "ERROR".
    const auto nextError = [&](test_support::WebSocketTestClient& client) {
        std::optional<nlohmann::json> reply;
        while ((reply = nextCollectionReply(client)) && (*reply)["status"] != "ERROR") {
        }
        return reply;
    };
    ASSERT_NO_FATAL_FAILURE(takeShare(page));
    ASSERT_TRUE(page.sendText(start));
    auto refused = nextError(page);
    ASSERT_TRUE(refused) << service->log();
    EXPECT_EQ((*refused)["status"], "ERROR");
    EXPECT_EQ((*refused)["data"]["message"],
              "The service is busy: this page already runs 16 requests. Please wait until one of them has "
              "ended, then try again.");
    for (const auto& burst : bursts) {
        SCOPED_TRACE("while the page holds its share");
        answeredInFull(burst);
    }

    // Three more pages take their shares: every place of the service is taken.
    std::vector<test_support::WebSocketTestClient> others;
    for (int other = 0; other < 3; ++other) {
        others.push_back(browser());
        ASSERT_NO_FATAL_FAILURE(takeShare(others.back()));
    }
    auto last = browser();
    ASSERT_TRUE(last.sendText(start));
    refused = nextError(last);
    ASSERT_TRUE(refused) << service->log();
    EXPECT_EQ((*refused)["status"], "ERROR");
    EXPECT_EQ((*refused)["data"]["message"],
              "The service is busy: 64 requests are running already. Please try again when one of them has "
              "ended.");
    answeredInFull(bursts.front());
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
