// Peers that are no boards, end to end: a host of the network that floods the real service's board port
// leaves a small log and little memory behind, no peer's text starts a log line, a host that
// trickles bytes into the board port keeps a real board out for a few seconds only, a host that
// connects and closes in a loop costs few log bytes and few browser messages, and none of them keeps
// a board's own lines out of the log.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/file_stream.h"
#include "device/wifi/wifi_peer_log_budget.h"
#include "device/wifi/wifi_settings.h"
#include "support/eventually.h"
#include "support/wifi_test_board.h"
#include "workflow_e2e_fixture.h"
#include "workflows/checks/wifi_presence_notice.h"

namespace brisel::test {
namespace {

using namespace std::chrono_literals;

// A memory field of /proc/<pid>/status in bytes ("VmRSS", "VmHWM"); 0 when it cannot be read.
std::uintmax_t memoryField(pid_t pid, const std::string& field) {
    return test_support::processStatusField(pid, field) * 1024;
}

// The bytes the process has written so far (wchar of /proc/<pid>/io); 0 when it cannot be read.
std::uintmax_t bytesWritten(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string key; io >> key;) {
        std::uintmax_t value = 0;
        io >> value;
        if (key == "wchar:") {
            return value;
        }
    }
    return 0;
}

class MisbehavingPeers : public WorkflowEndToEnd {
  protected:
    std::uintmax_t logSize() const {
        return std::filesystem::file_size(service->home() / ".local/share/velko/desktop_client.log");
    }

    bool logHolds(const std::string& fragment, std::chrono::milliseconds limit) const {
        return test_support::eventuallyContains([this] { return service->log(); }, fragment, limit);
    }
};

TEST_F(MisbehavingPeers, AFloodWithoutMarkerIsCutShortAndNoPeerTextStartsALogLine) {
    startService();
    auto client = browser();
    ASSERT_TRUE(client.sendText("{\"buildNumber\": 0}\nFORGED LOG LINE from the browser"));
    ASSERT_TRUE(test_support::receiveContaining(client, "unknownMessageType", 10s));

    const std::uintmax_t logBefore = logSize();
    const std::uintmax_t memoryBefore = memoryField(service->pid(), "VmRSS");
    auto peer = WifiTestBoard::connect(device::kWifiServerPort);
    ASSERT_TRUE(peer);
    const std::size_t sent = peer->flood("\nFORGED LOG LINE\nA\n", 10s);
    EXPECT_TRUE(peer->closedByServer()) << "the peer could flood for 10 s";
    ASSERT_TRUE(logHolds("so it is no board", 10s)) << service->log();
    ASSERT_TRUE(logHolds("WIFI: WifiServer did close connection", 10s));

    const std::uintmax_t logGrowth = logSize() - logBefore;
    const std::uintmax_t memoryGrowth = memoryField(service->pid(), "VmHWM") - memoryBefore;
    RecordProperty("peer_bytes_sent", std::to_string(sent));
    RecordProperty("log_growth_bytes", std::to_string(logGrowth));
    RecordProperty("memory_growth_bytes", std::to_string(memoryGrowth));
    EXPECT_LT(logGrowth, 2U * 1024 * 1024);
    EXPECT_LT(memoryGrowth, 30U * 1000 * 1000);

    std::istringstream log(service->log());
    for (std::string line; std::getline(log, line);) {
        EXPECT_EQ(line.rfind('[', 0), 0U) << line;
    }
    EXPECT_NE(service->log().find("Received web socket data: {\"buildNumber\": 0}\\u{0A}FORGED LOG LINE"),
              std::string::npos);
}

TEST_F(MisbehavingPeers, APeerTricklingBytesKeepsABoardOutForAFewSecondsOnly) {
    startService();
    auto peer = WifiTestBoard::connect(device::kWifiServerPort);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(logHolds("WIFI: WifiServer did open connection", 10s));
    // A byte every 4 s: often enough for the liveness check, never a marker.
    auto trickling = std::async(std::launch::async, [&peer] {
        for (int bytes = 0; bytes < 10; ++bytes) {
            if (!peer->send("A") || peer->waitForClose(4s)) {
                return true;
            }
        }
        return false;
    });
    const auto start = std::chrono::steady_clock::now();
    auto& board = simulator->addWifiBoard(device::kWifiServerPort, FirmwarePersonality{},
                                          WifiBoardOptions{.reconnectDelay = 1s});

    ASSERT_TRUE(logHolds("WIFI: device mode: DATA COLLECTION", 15s)) << service->log();
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    RecordProperty("board_waited_ms", std::to_string(waited.count()));
    RecordProperty("board_connections", std::to_string(board.snapshot().connections));
    EXPECT_TRUE(trickling.get()) << "the service never closed the trickling peer";
    EXPECT_TRUE(logHolds("within 5000 ms, so it is no board", 1s));
}

// How long the connect and close loop runs: 3 s, or BRISEL_PEER_LOOP_SECONDS for a measurement run.
std::chrono::seconds peerLoopLength() {
    const char* value = std::getenv("BRISEL_PEER_LOOP_SECONDS");
    return std::chrono::seconds(value != nullptr ? std::stol(value) : 3);
}

// What a loop of connections to the board port cost the service.
struct LoopCost {
    int connections = 0;
    std::uintmax_t written = 0;  // bytes the service wrote during the loop, its log's trims included
    std::size_t notices = 0;     // messages the browser got
    std::chrono::steady_clock::duration noticeSpan{};  // from the loop's start to the last of them
    bool handshakeAnswered = false;                    // a second browser's, during the loop
    std::size_t arrivalLines = 0;
    std::size_t modeLines = 0;
    std::uintmax_t wifiLineBytes = 0;  // of the board port's lines in the log
};

class PeerLoop : public MisbehavingPeers {
  protected:
    // A host connects to the board port and closes at once, on four threads, for peerLoopLength(),
    // with the log at its size limit. With `marked`, every other connection says "PRED: 1" first: a
    // board as far as the service can tell, so that presence changes with each.
    LoopCost connectAndCloseInALoop(bool marked) {
        constexpr int kThreads = 4;
        const auto length = peerLoopLength();
        // A measurement run takes as many connections as the service accepts.
        const int connectionsPerThread = length > 3s ? std::numeric_limits<int>::max() : 2500;
        startService();
        auto client = browser();
        EXPECT_TRUE(client.sendText(R"({"buildNumber": 0})"));
        EXPECT_TRUE(test_support::receiveContaining(client, R"("command":"handshake")", 10s));
        {
            const auto file = service->home() / ".local/share/velko/desktop_client.log";
            std::ofstream log(file, std::ios::binary | std::ios::app);
            log << std::string(common::kLogFileSizeLimit - std::filesystem::file_size(file), '.');
        }

        LoopCost cost;
        const std::uintmax_t writtenBefore = bytesWritten(service->pid());
        const auto start = std::chrono::steady_clock::now();
        std::atomic<int> connections{0};
        std::vector<std::thread> loops;
        for (int thread = 0; thread < kThreads; ++thread) {
            loops.emplace_back([&] {
                for (int made = 0;
                     made < connectionsPerThread && std::chrono::steady_clock::now() - start < length;
                     ++made) {
                    if (auto peer = WifiTestBoard::connect(device::kWifiServerPort)) {
                        if (marked && made % 2 == 1) {
                            peer->send("PRED: 1");
                        }
                        peer->close();
                        ++connections;
                    }
                }
            });
        }
        // Meanwhile a second browser connection is served as ever.
        auto second = browser();
        EXPECT_TRUE(second.sendText(R"({"buildNumber": 0})"));
        cost.handshakeAnswered =
            test_support::receiveContaining(second, R"("command":"handshake")", 10s).has_value();
        for (auto& loop : loops) {
            loop.join();
        }

        // The service may still be taking connections of the loop when it is over: notices come until
        // then.
        while (client.receive(workflows::kWifiPresenceNoticeInterval + 1s)) {
            ++cost.notices;
            cost.noticeSpan = std::chrono::steady_clock::now() - start;
        }
        // The loop's first lines brought the log past the limit: the trim is among the bytes written.
        EXPECT_TRUE(test_support::eventually([&] { return logSize() < common::kLogFileSizeLimit; }));
        cost.written = bytesWritten(service->pid()) - writtenBefore;
        cost.connections = connections.load();
        const std::string log = service->log();
        cost.arrivalLines = test_support::occurrences(log, "WIFI: WifiServer did open connection");
        cost.modeLines = test_support::occurrences(log, "WIFI: device mode:");
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            cost.wifiLineBytes += line.find("WIFI: ") != std::string::npos ? line.size() + 1 : 0;
        }
        RecordProperty("connections", std::to_string(cost.connections));
        RecordProperty("written_bytes", std::to_string(cost.written));
        RecordProperty("browser_messages", std::to_string(cost.notices));
        RecordProperty("board_connections_logged", std::to_string(cost.modeLines));
        RecordProperty("wifi_line_bytes", std::to_string(cost.wifiLineBytes));
        return cost;
    }

    // One trim at the limit copies the file once and the lines of connections without a mode are a
    // few: 150 MiB in the short run, 300 MiB for a run of 30 s.
    static std::uintmax_t writtenBound() { return (peerLoopLength() > 3s ? 300U : 150U) * 1024 * 1024; }
};

TEST_F(PeerLoop, AHostConnectingAndClosingInALoopCostsFewLogBytesAndNoBrowserMessage) {
    const LoopCost cost = connectAndCloseInALoop(false);
    EXPECT_GT(cost.connections, 100);
    EXPECT_TRUE(cost.handshakeAnswered) << "no handshake reply during the loop";
    EXPECT_LT(cost.written, writtenBound()) << cost.connections << " connections";
    EXPECT_EQ(cost.notices, 0U) << "a host without a mode is no board";
    EXPECT_LE(cost.arrivalLines, device::WifiPeerLogBudget::kLoggedConnectionsPerAddress);
    EXPECT_EQ(cost.modeLines, 0U);
}

// Every other connection of the loop is a board as far as the service can tell: the browser hears of
// them a few times a second, and each has its own lines in the log, which cost bytes in proportion.
TEST_F(PeerLoop, ABoardConnectingAndClosingInALoopIsToldAFewTimesASecondAndLogged) {
    const LoopCost cost = connectAndCloseInALoop(true);
    EXPECT_GT(cost.connections, 100);
    EXPECT_TRUE(cost.handshakeAnswered) << "no handshake reply during the loop";
    EXPECT_GT(cost.modeLines, 0U);
    EXPECT_LE(cost.notices,
              2 + static_cast<std::size_t>(cost.noticeSpan / workflows::kWifiPresenceNoticeInterval));
    // Each board has its arrival line; the connections without a mode only the budget's few.
    EXPECT_LE(cost.arrivalLines, cost.modeLines + device::WifiPeerLogBudget::kLoggedConnectionsPerAddress);
    // What the boards' lines cost is in proportion to them: beyond the first two trims of the whole
    // file, the log's trims at the limit write at most 8 bytes for each byte logged.
    EXPECT_LT(cost.written, 2 * common::kLogFileSizeLimit + 8 * cost.wifiLineBytes)
        << cost.connections << " connections";
}

// A board that reconnects more often than the budget of its address allows, and a board that comes
// after more addresses than the budget tells apart: every connection of theirs has its mode and end
// lines in the log.
TEST_F(MisbehavingPeers, ABoardsOwnLinesAreLoggedWhateverTheBudget) {
    startService();
    const auto modeLines = [this] {
        return test_support::occurrences(service->log(), "WIFI: device mode: DATA COLLECTION");
    };
    const auto closeLines = [this] {
        return test_support::occurrences(service->log(), "WIFI: WifiServer did close connection");
    };
    constexpr std::size_t kReconnects = 8;
    auto& flaky = simulator->addWifiBoard(
        device::kWifiServerPort, FirmwarePersonality{},
        WifiBoardOptions{.reconnectDelay = 200ms, .stayFor = 300ms, .connectionLimit = kReconnects});
    ASSERT_TRUE(flaky.waitUntilLeft(kReconnects, 60s));
    ASSERT_TRUE(test_support::eventuallyEquals(modeLines, kReconnects, 10s)) << service->log();
    ASSERT_TRUE(test_support::eventuallyEquals(closeLines, kReconnects, 10s));

    // More hosts than the budget tells apart connect and leave, each from an address of its own.
    constexpr int kHosts = 300;
    for (int host = 0; host < kHosts; ++host) {
        const std::string address =
            "127.1." + std::to_string(host / 250) + "." + std::to_string(1 + host % 250);
        auto peer = WifiTestBoard::connect(device::kWifiServerPort, address);
        ASSERT_TRUE(peer) << address;
        ASSERT_TRUE(peer->leave(10s)) << address;
    }
    auto& late = simulator->addWifiBoard(device::kWifiServerPort, FirmwarePersonality{},
                                         WifiBoardOptions{.stayFor = 300ms, .connectionLimit = 1});
    ASSERT_TRUE(late.waitUntilLeft(1, 60s));
    ASSERT_TRUE(test_support::eventuallyEquals(modeLines, kReconnects + 1, 10s)) << service->log();

    // The hosts beyond the tracked addresses have no lines; the late board has its arrival and end.
    const std::size_t logged = device::WifiPeerLogBudget::kTrackedAddresses + kReconnects + 1;
    ASSERT_TRUE(test_support::eventuallyEquals(closeLines, logged, 10s));
    EXPECT_EQ(test_support::occurrences(service->log(), "WIFI: WifiServer did open connection"), logged);
}

}  // namespace
}  // namespace brisel::test
