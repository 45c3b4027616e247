/*
 * Drives collection syncs end to end through the service's WebSocket routes against a fake cloud.
 * A folder is prepared on disk for each collection, and the cloud's POST and PATCH answers are
 * scripted. The test then sends the sync request and reads replies until the final status, and
 * checks the log lines for each status report. A second test uses OrderedStatusReports directly,
 * with a delayed first answer, to show that the status PATCHes for one collection go out strictly
 * one after another.
 */
#include "workflows/collection/collection_sync_request_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/authorization.h"
#include "support/fake_cloud.h"
#include "support/websocket_fixture.h"
#include "workflows/collection/collection_reporter.h"
#include "workflows/service_routes.h"
#include "workflows/workflow_threads.h"

namespace brisel::workflows {
namespace {

using test::ScriptedReply;

// Each test gets a server running serviceRoutes and a client connected to it, plus its own fake
// cloud.
class CollectionSyncTest : public test_support::WebSocketServerFixture {
  protected:
    frame::RouteTable routes() const override { return serviceRoutes(); }

    // A sync of collection `id` in the fake cloud.
    std::string request(std::int64_t id) const {
        // The fake cloud's port goes in as a JSON string because the request's port key holds
        // text.
        return R"({"collectionSyncRequest": true, "collection_id": )" + std::to_string(id) +
               R"(, "project_id": 9, "host": "localhost", "auth_token": "t", "port": ")" +
               std::to_string(cloud.port()) + R"(", "deviceKind": "NANO_33_BLE"})";
    }

    // The status and message of the sync's last reply.
    static std::string finalReply(test_support::WebSocketTestClient& client) {
        // The loop ends when no reply arrives within kReplyWait, which then gives "no reply".
        while (auto received = client.receive(test_support::kReplyWait)) {
            const auto payload = nlohmann::json::parse(received->payload)["data"];
            const std::string status = payload["status"];
            if (status != "MESSAGE") {
                // Statuses of MESSAGE are progress replies and are skipped; the first other status
                // is returned together with its data.message.
                return status + ": " + payload["data"]["message"].get<std::string>();
            }
        }
        return "no reply";
    }

    // The sync request's host, port and the status reports all point at this cloud.
    test::FakeCloud cloud;
};

// A sync logs the success of each status report it sends: UPLOAD and DONE, or ERROR when the folder
// cannot be read through (a foreign folder that holds a file cannot be removed).
TEST_F(CollectionSyncTest, EveryStatusReportLogsItsSuccess) {
    // Each row gives a collection id, one file to place in its folder, the final reply expected,
    // and the log lines that must appear.
    struct Row {
        std::int64_t id;
        const char* entry;
        std::string reply;
        std::vector<std::string> logged;
    };
    const std::vector<Row> rows{
        {90,
         "sensors_0.bin",
         "SUCCESS: Uploaded data collection files to collection 90",
         {"API notified of upload status", "API notified of done status"}},
        {91,
         "stray/kept.txt",
         "ERROR: Error uploading data collection files for collection 91",
         {"Status set to error"}},
    };
    auto client = connect();
    for (const Row& row : rows) {
        const std::string path = "/api/collection/" + std::to_string(row.id);
        // Scripts the upload's POST and the status PATCH for this collection only, so the second
        // row's answers differ only in their path.
        cloud.reply("POST", path + "/json", ScriptedReply::json(200, "{}"));
        cloud.reply(
            "PATCH", path + "/data_collection/status",
            ScriptedReply::json(200, R"({"collection_id": 1, "started_at": "s", "status": "RUNNING"})"));
        // getCollectionFolderURL gives the folder that the sync reads, and it is dereferenced
        // here. For row 91 the entry sits in a subfolder, which the sync treats as an error.
        const auto entry = *CollectionSyncRequestController::getCollectionFolderURL(row.id) / row.entry;
        std::filesystem::create_directories(entry.parent_path());
        std::ofstream(entry, std::ios::binary) << "data";

        ASSERT_TRUE(client.sendText(request(row.id)));
        EXPECT_EQ(finalReply(client), row.reply);
        for (const std::string& line : row.logged) {
            // Waits for at least one logged occurrence of each line, because the reports finish on
            // other threads after the final reply.
            EXPECT_TRUE(waitForLogged(line, 1)) << line;
        }
    }
    // Waits until the workflow threads are idle, so no sync work outlives the test or its fake
    // cloud.
    EXPECT_TRUE(WorkflowThreads::shared().waitUntilIdle(test_support::kReplyWait));
}

// A collection's status reports leave one after the other: the final one waits until the cloud has
// answered the UPLOAD before it, however slowly, so that it is the status that holds.
TEST_F(CollectionSyncTest, AStatusReportLeavesOnlyOnceTheOneBeforeItIsAnswered) {
    const std::string taken = R"({"collection_id": 92, "started_at": "s", "status": "RUNNING"})";
    // The first PATCH answer is delayed by 500 ms and the second comes at once; replies hands them
    // out in that order.
    ScriptedReply slow = ScriptedReply::json(200, taken);
    slow.delay = std::chrono::milliseconds(500);
    cloud.replies("PATCH", "/api/collection/92/data_collection/status",
                  {slow, ScriptedReply::json(200, taken)});
    // Builds the reports for collection 92 directly, with no WebSocket request; the cloud access
    // uses only the cookie "t".
    const auto reports = std::make_shared<OrderedStatusReports>(
        92,
        cloud::CloudAccess{.baseURL = cloud.baseUrl(), .authenticationToken = std::nullopt, .cookie = "t"});
    std::promise<void> doneAnswered;
    // Queues UPLOAD first; its answer is the slow one.
    reports->report(cloud::DataCollectionStatusStringResponse::UPLOAD, 200, "", "failed: ", "uploaded");
    // DONE's callback tells whether the cloud accepted it, and it is the only signal that DONE was
    // answered.
    reports->report(cloud::DataCollectionStatusStringResponse::DONE, 200, "", "failed: ", "done",
                    [&](bool accepted) {
                        EXPECT_TRUE(accepted);
                        doneAnswered.set_value();
                    });

    // While UPLOAD's 500 ms delay runs, a 300 ms wait must see fewer than two requests; a second
    // request would mean DONE left early.
    EXPECT_FALSE(cloud.waitForRequests(2, std::chrono::milliseconds(300)))
        << "the DONE left before the UPLOAD was answered";
    ASSERT_EQ(doneAnswered.get_future().wait_for(test_support::kReplyWait), std::future_status::ready);
    const auto requests = cloud.requests();
    // Exactly two PATCHes reached the cloud, with UPLOAD's body first and DONE's second.
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_NE(requests[0].body.find("\"UPLOAD\""), std::string::npos);
    EXPECT_NE(requests[1].body.find("\"DONE\""), std::string::npos);
}

}  // namespace
}  // namespace brisel::workflows
