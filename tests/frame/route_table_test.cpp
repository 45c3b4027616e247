/*
 * Exercises RouteTable through a live websocket server and on its own. A decoded request builds
 * its controller, whose respond() is called once. A route without a controller leaves the request
 * unanswered and logs one line. Two test-only request types, StopRequest and PauseRequest, are
 * registered through their jsonFields so the table can decode them. The fixture's routes()
 * supplies the table the server uses.
 */
#include "frame/route_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <tuple>
#include <type_traits>

#include "common/dispatch.h"
#include "frame/requests.h"
#include "support/websocket_fixture.h"

namespace brisel::frame {
namespace {

using test_support::kReplyWait;

// Two requests of the tests' own, with a message key each.
struct StopRequest {
    bool stop = false;
};
constexpr auto jsonFields(std::type_identity<StopRequest>) {
    return std::tuple{common::jsonField("stop", &StopRequest::stop)};
}
struct PauseRequest {
    bool pause = false;
};
constexpr auto jsonFields(std::type_identity<PauseRequest>) {
    return std::tuple{common::jsonField("pause", &PauseRequest::pause)};
}

// Answers from a thread of its own after respond() has returned, keeping itself alive meanwhile.
class DeferredStopController : public BriselAction,
                               public std::enable_shared_from_this<DeferredStopController> {
  public:
    DeferredStopController(std::shared_ptr<WebSocket> connection, StopRequest stop,
                           std::atomic<int>& responds)
        : ws(std::move(connection)), request(stop), respondCount(responds) {}

    void respond() override {
        ++respondCount;
        // Capturing shared_from_this keeps the controller, and with it ws and request, alive until
        // the deferred write runs on the utility queue after respond() has returned.
        common::dispatchAsync(common::QualityOfService::utility, [self = shared_from_this()] {
            self->ws->write(std::string(R"({"stopped":)") + (self->request.stop ? "true" : "false") + "}");
        });
    }

  private:
    std::shared_ptr<WebSocket> ws;
    StopRequest request;
    // A reference into the fixture's counter, so the fixture must outlive every controller it
    // creates.
    std::atomic<int>& respondCount;
};

// The handshake, a request with its controller, then one without.
class RouteTableTest : public test_support::WebSocketServerFixture {
  protected:
    RouteTable routes() const override {
        return RouteTable(
            {handshakeRoute(),
             route<StopRequest>(
                 "StopRequest",
                 [this](const std::shared_ptr<WebSocket>& connection, const StopRequest& request) {
                     // The lambda captures this to reach the fixture's responds counter, so each
                     // controller built for a decoded request updates that counter.
                     return std::make_shared<DeferredStopController>(connection, request, responds);
                 }),
             route<PauseRequest>("PauseRequest")});
    }

    // Mutable because routes() is const, yet it hands each controller a reference to update this
    // counter.
    mutable std::atomic<int> responds{0};
};

TEST_F(RouteTableTest, DecodedRequestStartsItsControllerOnceAndItOutlivesRespond) {
    auto client = connect();
    ASSERT_TRUE(client.sendText(R"({"stop": true})"));
    auto reply = client.receive(kReplyWait);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->payload, R"({"stopped":true})");
    // Exactly one respond() call for the one decoded request, and nothing is logged about a
    // missing controller.
    EXPECT_EQ(responds.load(), 1);
    EXPECT_TRUE(test_support::loggedMessages(log, "No controller serves ").empty());
}

// Both routes decode the text: the later one, which has no controller, takes it.
TEST_F(RouteTableTest, RequestWithoutControllerLogsOneErrorAndGetsNoReply) {
    auto client = connect();
    ASSERT_TRUE(client.sendText(R"({"stop": true, "pause": true})"));
    // No message within 300 ms is taken to mean that no reply was sent.
    EXPECT_FALSE(client.receive(std::chrono::milliseconds(300)).has_value());
    EXPECT_EQ(test_support::loggedMessages(log, "No controller serves "),
              std::vector<std::string>{"No controller serves PauseRequest in this build; the request gets no "
                                       "reply. Install the complete service."});
    EXPECT_EQ(responds.load(), 0);
}

TEST(RouteTableNamesTest, RequestsWithoutControllerGiveNone) {
    // Built without a server, so controllerFor gets a null connection. The PauseRequest route
    // answers with null, while the handshake route still gives a controller.
    const RouteTable table({handshakeRoute(), route<PauseRequest>("PauseRequest")});
    const auto pause = table.decode(R"({"pause": false})");
    ASSERT_TRUE(pause.has_value());
    EXPECT_EQ(table.controllerFor(nullptr, *pause), nullptr);
    EXPECT_EQ(pause->route->name, "PauseRequest");
    const auto handshake = table.decode(R"({"buildNumber": 0})");
    ASSERT_TRUE(handshake.has_value());
    EXPECT_NE(table.controllerFor(nullptr, *handshake), nullptr);
}

}  // namespace
}  // namespace brisel::frame
