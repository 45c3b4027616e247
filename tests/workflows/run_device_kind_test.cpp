// The run's board kind asked while a browser connection is open: the cloud's answer, its error, and a
// connection that closes first, against the fake cloud and a cloud that never answers.
#include "workflows/run_device_kind.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "common/time_scale.h"
#include "support/fake_cloud.h"
#include "support/raw_tcp_server.h"
#include "support/websocket_fixture.h"
#include "workflows/cloud_access.h"

namespace brisel::workflows {
namespace {

using test::FakeCloud;
using test::RawExchange;
using test::RawTcpServer;
using test::ScriptedReply;
using test_support::kReplyWait;

constexpr std::int64_t kRunId = 17;
// The tries of a failed call then wait 5, 10, 15 and 20 ms.
constexpr double kTimeScale = 0.001;

class RunDeviceKindTest : public test_support::WebSocketServerFixture {
  protected:
    void SetUp() override {
        WebSocketServerFixture::SetUp();
        common::setTimeScale(kTimeScale);
    }

    void TearDown() override {
        common::setTimeScale(1.0);
        WebSocketServerFixture::TearDown();
    }

    // The service's end of the connection that `client` opened.
    std::shared_ptr<frame::WebSocket> servedConnection() {
        EXPECT_TRUE(waitForConnections(1));
        const auto connections = server->connections();
        return connections.empty() ? nullptr : connections.front();
    }
};

TEST_F(RunDeviceKindTest, TheCloudsAnswerOrItsErrorComesBackWhileTheConnectionIsOpen) {
    struct Row {
        const char* label;
        ScriptedReply reply;
        std::optional<common::DeviceKind> kind;  // none: the call's error, with the reply's status
    };
    const Row rows[] = {
        {"answer", ScriptedReply::json(200, R"({"device_kind": "NANO_33_BLE"})"),
         common::DeviceKind::NANO_33_BLE},
        {"cloud error", ScriptedReply::json(404, R"({"detail": "no run"})"), std::nullopt},
    };
    auto client = connect();
    const auto connection = servedConnection();
    ASSERT_NE(connection, nullptr);
    for (const Row& row : rows) {
        FakeCloud cloud;
        cloud.reply("GET", "/api/run/17/device_kind", row.reply);
        useCloudOfRequest("http", "127.0.0.1", std::to_string(cloud.port()), "tok");

        const auto answer = getRunDeviceKind(kRunId, connection, "the test workflow");

        ASSERT_TRUE(answer) << row.label;
        if (row.kind) {
            ASSERT_TRUE(*answer) << row.label << ": " << cloud::describe(answer->error());
            EXPECT_EQ(**answer, *row.kind) << row.label;
        } else {
            ASSERT_FALSE(*answer) << row.label;
            EXPECT_EQ(answer->error().statusCode, 404) << row.label;
        }
    }
    EXPECT_TRUE(test_support::loggedMessages(log, "The browser connection closed").empty());
}

TEST_F(RunDeviceKindTest, AConnectionThatClosesBeforeTheAnswerCancelsTheCallAndEndsTheWorkflow) {
    std::future<std::optional<cloud::APIResult<common::DeviceKind>>> answer;
    // Destroyed before the wait for `answer` ends: should the wait outlast the close, the call fails then.
    RawTcpServer silent({{RawExchange::Reading::headerOnly, "", RawExchange::Ending::stayOpen}});
    useCloudOfRequest("http", "127.0.0.1", std::to_string(silent.port()), "tok");
    auto client = connect();
    const auto connection = servedConnection();
    ASSERT_NE(connection, nullptr);

    answer = std::async(std::launch::async,
                        [connection] { return getRunDeviceKind(kRunId, connection, "the test workflow"); });
    ASSERT_TRUE(test_support::eventually([&] { return silent.openConnections() == 1; }, kReplyWait));
    client.close();

    ASSERT_EQ(answer.wait_for(kReplyWait), std::future_status::ready);
    EXPECT_FALSE(answer.get());
    EXPECT_EQ(test_support::countLogged(
                  log, "The browser connection closed before the cloud answered; the test workflow ends"),
              1U);
    EXPECT_TRUE(waitForLogged("Network request cancelled: GET " + silent.baseUrl() +
                                  "/api/run/17/device_kind; its sender gave it up",
                              1));
    EXPECT_TRUE(test_support::eventually([&] { return silent.openConnections() == 0; }, kReplyWait));
}

}  // namespace
}  // namespace brisel::workflows
