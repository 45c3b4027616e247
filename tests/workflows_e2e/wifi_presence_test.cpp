// What the browser hears of WiFi boards, end to end: the real service tells it a board is there once a
// connection shows itself a board and gone when it leaves, never for a host that connects and closes,
// and its last notice agrees with the device check's answer.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/wifi/wifi_settings.h"
#include "support/wifi_test_board.h"
#include "workflow_e2e_fixture.h"
#include "workflows/checks/wifi_presence_notice.h"

namespace brisel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The browser's side: the presence notices it heard, in order, and the answers to its device checks.
class BrowserPresence {
  public:
    explicit BrowserPresence(test_support::WebSocketTestClient& client_) : client(client_) {}

    // Receives for `duration`, keeping the notices.
    void listen(std::chrono::milliseconds duration) {
        const auto end = Clock::now() + duration;
        while (Clock::now() < end) {
            receiveOne(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
        }
    }

    // Receives until `count` notices were heard in all or `timeout` passed; true when they were.
    bool hear(std::size_t count, std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (notices.size() < count && Clock::now() < end) {
            receiveOne(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
        }
        return notices.size() >= count;
    }

    // Asks the device check and returns its "wifi" answer (none when no answer came), keeping the
    // notices that come before it.
    std::optional<std::string> checkWifi() {
        if (!client.sendText(
                R"({"checkDeviceConnection": true, "command": "check", "deviceKind": "QORVO_SAMD51"})")) {
            return std::nullopt;
        }
        checked.reset();
        const auto end = Clock::now() + 20s;
        while (!checked && Clock::now() < end) {
            receiveOne(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
        }
        return checked;
    }

    // The presence the browser was told last, as the device check words it ("false" before any notice).
    std::string lastTold() const { return notices.empty() || !notices.back() ? "false" : "true"; }

    std::vector<bool> notices;

  private:
    void receiveOne(std::chrono::milliseconds timeout) {
        const auto message = client.receive(timeout);
        if (!message) {
            return;
        }
        const auto reply = nlohmann::json::parse(message->payload, nullptr, false);
        if (!reply.is_object() || !reply.contains("data") || !reply.at("data").is_object()) {
            return;
        }
        const auto& payload = reply.at("data");
        if (payload.value("command", "") != "check_device_connection" || !payload.contains("data")) {
            return;
        }
        const auto& fields = payload.at("data");
        if (fields.contains("usb")) {
            checked = fields.value("wifi", "");
        } else {
            notices.push_back(fields.value("wifi", "") == "true");
        }
    }

    test_support::WebSocketTestClient& client;
    std::optional<std::string> checked;
};

class WifiPresence : public WorkflowEndToEnd {
  protected:
    void SetUp() override {
        WorkflowEndToEnd::SetUp();
        startService();
    }

    // A browser connection that the service has listed (its handshake was answered).
    test_support::WebSocketTestClient listedBrowser() {
        auto client = browser();
        EXPECT_TRUE(client.sendText(R"({"buildNumber": 0})"));
        EXPECT_TRUE(test_support::receiveContaining(client, R"("command":"handshake")", 20s));
        return client;
    }
};

TEST_F(WifiPresence, ABareConnectionIsNoBoardAndABoardIsToldWhileItIsThere) {
    auto client = listedBrowser();
    BrowserPresence presence(client);

    // A host connects and closes at once, as a port scan does.
    auto peer = WifiTestBoard::connect(device::kWifiServerPort);
    ASSERT_TRUE(peer);
    peer->close();
    presence.listen(1s);
    EXPECT_EQ(presence.lastTold(), "false") << "the browser is left believing a board is there";
    EXPECT_EQ(presence.checkWifi(), "false");
    EXPECT_EQ(presence.lastTold(), "false");

    // A board that stays for 3 s.
    auto& board = simulator->addWifiBoard(device::kWifiServerPort, FirmwarePersonality{},
                                          WifiBoardOptions{.stayFor = 3s, .connectionLimit = 1});
    ASSERT_TRUE(presence.hear(1, 20s)) << service->log();
    EXPECT_EQ(presence.lastTold(), "true");
    EXPECT_EQ(presence.checkWifi(), "true");
    // Whatever the browser hears while the board is still there is that it is there.
    const auto holdEnd = Clock::now() + 20s;
    while (!board.waitUntilLeft(1, 0ms)) {
        ASSERT_LT(Clock::now(), holdEnd) << "the board never left";
        presence.listen(100ms);
        if (!board.waitUntilLeft(1, 0ms)) {
            ASSERT_EQ(presence.notices, std::vector<bool>{true}) << "told gone while the board is there";
        }
    }
    const auto left = Clock::now();
    ASSERT_TRUE(presence.hear(2, 5s)) << service->log();
    const auto told = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - left);
    RecordProperty("absence_told_after_ms", std::to_string(told.count()));
    EXPECT_LE(told, 1s);
    EXPECT_EQ(presence.notices, (std::vector<bool>{true, false}));
    EXPECT_EQ(presence.checkWifi(), "false");
}

TEST_F(WifiPresence, EveryArrivalAndLeavingOfABoardIsTold) {
    auto client = listedBrowser();
    BrowserPresence presence(client);
    constexpr std::size_t kVisits = 6;
    auto& board = simulator->addWifiBoard(
        device::kWifiServerPort, FirmwarePersonality{},
        WifiBoardOptions{.reconnectDelay = 700ms, .stayFor = 700ms, .connectionLimit = kVisits});
    ASSERT_TRUE(board.waitUntilLeft(kVisits, 60s));
    presence.hear(2 * kVisits, 5s);
    std::vector<bool> expected;
    for (std::size_t visit = 0; visit < kVisits; ++visit) {
        expected.insert(expected.end(), {true, false});
    }
    EXPECT_EQ(presence.notices, expected) << service->log();
    presence.listen(workflows::kWifiPresenceNoticeInterval + 250ms);
    EXPECT_EQ(presence.notices.size(), 2 * kVisits) << "nothing more";
}

}  // namespace
}  // namespace brisel::test
