#include "device/wifi/wifi_server.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/paths.h"
#include "device/wifi/wifi_device.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/websocket_fixture.h"
#include "support/wifi_presence_recorder.h"
#include "support/wifi_test_board.h"

namespace brisel::device {
namespace {

using namespace std::chrono_literals;
using test::WifiTestBoard;
using test_support::eventually;

// Copies the text's characters into a byte vector, so the expected contents of a buffer can be
// written as a string literal.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Each case gets a fresh server that only this fixture owns, and its presence notices go to the
// recorder. The board and the connection are reached through the helpers below, so a test can act
// on the server's side of a board that it connected itself.
class WifiServerTest : public ::testing::Test {
  protected:
    void SetUp() override { startServer(WifiTimings{}); }

    // Resetting first lets an earlier server release its listener before the next one starts. Port
    // 0 has the system choose a free port, which the helpers read back through port().
    void startServer(WifiTimings timings) {
        server.reset();
        WifiServerSettings settings;
        settings.port = 0;
        settings.scope = WifiListenScope::loopbackOnly;
        settings.timings = timings;
        settings.notifyPresence = presence.notifier();
        server = std::make_unique<WifiServer>(settings);
        ASSERT_TRUE(server->start());
    }

    // Connects a test board to whatever port the server was given. EXPECT_TRUE records a failed
    // connect but does not stop the case.
    WifiTestBoard connectBoard() {
        auto board = WifiTestBoard::connect(server->port());
        EXPECT_TRUE(board.has_value());
        return std::move(*board);
    }

    // Connects a board and waits until the server holds its connection.
    std::pair<WifiTestBoard, std::shared_ptr<WifiServerConnection>> connectHeldBoard() {
        // getConnection stays nullptr until the server holds the new board, so the handle is read
        // only once the poll sees it. The board is returned with it so that its socket stays open
        // for the whole case.
        WifiTestBoard board = connectBoard();
        EXPECT_TRUE(eventually([&] { return server->getConnection() != nullptr; }));
        return {std::move(board), server->getConnection()};
    }

    test::WifiPresenceRecorder presence;
    std::unique_ptr<WifiServer> server;
};

// "VLK_STLE" plus two control bytes is exactly ten bytes, and they decide the mode. Only the ten
// digits after them are buffered, so the poll waits for at least 10 bytes and the buffered data
// equals the digits alone.
TEST_F(WifiServerTest, FirstReadTakesAtMostTenBytesAndTheDecidingChunkIsNotBuffered) {
    auto [board, connection] = connectHeldBoard();
    connection->startSave();
    // The literal is split in two, because a \x escape takes every hex digit that follows it and
    // "\x020123..." would not end at \x02.
    ASSERT_TRUE(
        board.send("VLK_STLE\x01\x02"
                   "0123456789"));
    ASSERT_TRUE(eventually([&] { return connection->dataBuffer().size() >= 10; }));
    EXPECT_EQ(connection->getCurrentData(), bytes("0123456789"));
    EXPECT_EQ(connection->modeDetected(), WifiMode::datacollect);
}

// Each getCurrentData call takes what is buffered so far, so the poll keeps appending until all
// 100000 bytes are gathered. The i*7 pattern wraps at 256, so a lost, repeated or reordered chunk
// makes the final comparison fail.
TEST_F(WifiServerTest, LargeDataArrivesWholeAfterTheMode) {
    auto [board, connection] = connectHeldBoard();
    connection->startSave();
    ASSERT_TRUE(board.send("VLK_STLE\x01\x02"));
    ASSERT_TRUE(eventually([&] { return connection->modeDetected() == WifiMode::datacollect; }));
    std::vector<std::uint8_t> stream(100000);
    for (std::size_t i = 0; i < stream.size(); ++i) {
        stream[i] = static_cast<std::uint8_t>(i * 7);
    }
    ASSERT_TRUE(board.send(stream));
    std::vector<std::uint8_t> received;
    ASSERT_TRUE(eventually([&] {
        const auto taken = connection->getCurrentData();
        received.insert(received.end(), taken.begin(), taken.end());
        return received.size() >= stream.size();
    }));
    EXPECT_EQ(received, stream);
}

TEST_F(WifiServerTest, ClassificationBoardFillsTheMailbox) {
    auto [board, connection] = connectHeldBoard();
    // "PRED: 0" is enough to put the connection in classify mode. The real prediction is sent only
    // once that mode has been seen.
    ASSERT_TRUE(board.send("PRED: 0"));
    ASSERT_TRUE(eventually([&] { return connection->modeDetected() == WifiMode::classify; }));
    ASSERT_TRUE(board.send("PRED: 2, 0.1,0.9"));
    std::string prediction;
    // An empty string or "PENDING" means that no new prediction has arrived yet. After a
    // prediction is read, the next read gives "PENDING" again, so each read empties the mailbox.
    ASSERT_TRUE(eventually([&] {
        prediction = connection->getCurrentPrediction();
        return prediction != "" && prediction != "PENDING";
    }));
    EXPECT_EQ(prediction, "PRED: 2, 0.1,0.9");
    EXPECT_EQ(connection->getCurrentPrediction(), "PENDING");
}

// While one board is held, a second connection is closed and the held one is neither replaced nor
// disturbed. After the first board leaves, the next connection gets a higher id.
TEST_F(WifiServerTest, SecondBoardIsRefusedAndTheFirstIsUnaffected) {
    auto [first, connection] = connectHeldBoard();
    connection->startSave();
    ASSERT_TRUE(first.send("VLK_STLE\x01\x02"));
    ASSERT_TRUE(eventually([&] { return connection->modeDetected() == WifiMode::datacollect; }));

    WifiTestBoard second = connectBoard();
    EXPECT_TRUE(second.waitForClose(5s));
    EXPECT_EQ(server->connections(), 1U);
    EXPECT_EQ(server->getConnection(), connection);

    ASSERT_TRUE(first.send("still here"));
    ASSERT_TRUE(eventually([&] { return connection->dataBuffer().size() >= 10; }));
    EXPECT_EQ(connection->getCurrentData(), bytes("still here"));

    first.close();
    ASSERT_TRUE(eventually([&] { return server->connections() == 0; }));
    auto [third, next] = connectHeldBoard();
    EXPECT_GT(next->id(), connection->id());
}

TEST_F(WifiServerTest, BoardClosingOrResettingIsCleanedUpAlike) {
    // The same steps run for an orderly close (FIN) and for a reset (RST). The recorder keeps
    // notices from every earlier iteration, so the expected true/false pair is sliced from
    // noticesBefore onward.
    for (const bool withReset : {false, true}) {
        SCOPED_TRACE(withReset ? "RST" : "FIN");
        const std::size_t noticesBefore = presence.all().size();
        auto [board, connection] = connectHeldBoard();
        connection->startSave();
        ASSERT_TRUE(board.send("VLK_STLE\x01\x02"));
        ASSERT_TRUE(eventually([&] { return connection->modeDetected() == WifiMode::datacollect; }));
        ASSERT_TRUE(board.send("unread sample bytes"));
        ASSERT_TRUE(eventually([&] { return connection->dataBuffer().size() > 0; }));

        if (withReset) {
            board.reset();
        } else {
            board.close();
        }
        ASSERT_TRUE(eventually([&] { return server->connections() == 0; }));
        EXPECT_TRUE(connection->hasEnded());
        // Ending a connection empties its unread data buffer and clears its prediction mailbox,
        // whichever way the board went away.
        EXPECT_EQ(connection->dataBuffer().size(), 0U);
        EXPECT_EQ(connection->getCurrentPrediction(), "");
        const auto notices = presence.waitFor(noticesBefore + 2, 5s);
        EXPECT_EQ(
            std::vector<bool>(notices.begin() + static_cast<std::ptrdiff_t>(noticesBefore), notices.end()),
            (std::vector<bool>{true, false}));
    }
}

// A connection is a board once it shows its mode: only then is it told present, and only such a
// connection is told absent when it ends. One that never shows a mode is never told at all.
TEST_F(WifiServerTest, PresenceIsToldFromTheModeOn) {
    // A peer that sends bytes without a marker and then leaves was never counted as a board.
    auto [peer, undecided] = connectHeldBoard();
    ASSERT_TRUE(peer.send("hello"));
    peer.close();
    ASSERT_TRUE(eventually([&] { return server->connections() == 0; }));
    EXPECT_FALSE(undecided->showsBoard());

    test_support::LogCapture log;
    auto [board, connection] = connectHeldBoard();
    ASSERT_TRUE(board.send("VLK_"));
    // Waiting for the log line of the 4-byte read proves that half of the marker has been
    // processed, so the empty presence list below is a real result and not a race. The rest of the
    // marker, sent next, completes it across two reads.
    ASSERT_TRUE(log.waitFor("did receive, data: 4 bytes", 5s));
    EXPECT_FALSE(connection->showsBoard());
    EXPECT_TRUE(presence.all().empty());
    ASSERT_TRUE(board.send("STLE"));
    EXPECT_EQ(presence.waitFor(1, 5s), std::vector<bool>{true});
    EXPECT_TRUE(connection->showsBoard());
    board.close();
    EXPECT_EQ(presence.waitFor(2, 5s), (std::vector<bool>{true, false}));
    EXPECT_FALSE(connection->showsBoard());
}

// With no notifySettings the presence notifier is left unset, and a classify board must still
// connect and close without it.
TEST_F(WifiServerTest, ServerWithoutNotifierServesBoards) {
    server.reset();
    WifiServerSettings settings;
    settings.port = 0;
    settings.scope = WifiListenScope::loopbackOnly;
    server = std::make_unique<WifiServer>(settings);
    ASSERT_TRUE(server->start());
    auto [board, connection] = connectHeldBoard();
    ASSERT_TRUE(board.send("PRED: 1"));
    board.close();
    EXPECT_TRUE(eventually([&] { return server->connections() == 0; }));
}

// Shortened timings keep the liveness cases within a few seconds. A silent board is ended, while
// one that sends every 30 ms is kept.
class WifiLivenessTest : public WifiServerTest {
  protected:
    void SetUp() override {
        WifiTimings timings;
        timings.livenessDelay = 400ms;
        timings.idleLimit = 250ms;
        startServer(timings);
    }
};

// The silent board never showed a mode, so its end gives no absence notice, and no presence notice
// came before it either.
TEST_F(WifiLivenessTest, SilentBoardIsEndedWithoutAbsenceNotice) {
    auto [board, connection] = connectHeldBoard();
    EXPECT_TRUE(board.waitForClose(5s));
    EXPECT_TRUE(eventually([&] { return server->connections() == 0; }));
    EXPECT_TRUE(presence.all().empty());
}

// A send every 30 ms, kept up for a full second, outlasts the 400 ms delay while each gap stays
// well under the 250 ms limit.
TEST_F(WifiLivenessTest, ChattyBoardIsKept) {
    auto [board, connection] = connectHeldBoard();
    ASSERT_TRUE(board.send("VLK_STLE\x01\x02"));
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(board.send("tick"));
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_FALSE(connection->hasEnded());
    EXPECT_EQ(server->connections(), 1U);
}

// While flashing is set the server leaves the idle connection open for a whole second. Clearing
// the flag lets the usual close happen within 5 s.
TEST_F(WifiLivenessTest, RunningTransferIsExempt) {
    auto [board, connection] = connectHeldBoard();
    connection->setFlashing(true);
    EXPECT_FALSE(board.waitForClose(1s));
    EXPECT_EQ(server->connections(), 1U);
    connection->setFlashing(false);
    EXPECT_TRUE(board.waitForClose(5s));
}

// A peer that is no board cannot hold the board slot: without a mode marker, a connection is closed
// after the byte bound or the time bound, whichever comes first, unless a transfer runs on it.
class WifiUndecidedTest : public WifiServerTest {
  protected:
    void SetUp() override {
        WifiTimings timings;
        timings.undecidedLimit = 300ms;
        startServer(timings);
    }
};

TEST_F(WifiUndecidedTest, AConnectionWithoutMarkerIsClosedByItsBytesOrItsTime) {
    struct Row {
        const char* label;
        std::string sent;
        bool flashing;
        std::string logged;  // the closing line; empty when the connection is kept
    };
    const std::vector<Row> rows = {
        {"a flood", "\nFORGED LOG LINE\n" + std::string(kUndecidedByteLimit, 'A'), false,
         " bytes, so it is no board; closed to leave the board slot free (a board sends its data or "
         "predictions as soon as it connects). First bytes: \"\\u{0A}FORGED LOG LINE\\u{0A}AAAA"},
        {"a byte, then nothing", "A", false,
         "showed no mode marker (\"VLK_STLE\" or \"PRED:\") within 300 ms, so it is no board"},
        {"a marker that ends past the byte bound", std::string(kUndecidedByteLimit - 3, '.') + "PRED: 1",
         false, ""},
        {"a running transfer", "A", true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        test_support::LogCapture log;
        auto [board, connection] = connectHeldBoard();
        connection->setFlashing(row.flashing);
        ASSERT_TRUE(board.send(row.sent));
        EXPECT_EQ(board.waitForClose(1s), !row.logged.empty());
        // Kept connections are ended here by hand, so that the next row's board can be held and is
        // not refused as a second board.
        if (row.logged.empty()) {
            EXPECT_FALSE(connection->hasEnded());
            connection->setFlashing(false);
            connection->connectionDidEnd();
            continue;
        }
        ASSERT_TRUE(log.waitFor(" did end", 5s));
        EXPECT_EQ(log.count(row.logged), 1U);
        // No captured line may contain CR or LF, whatever bytes the peer sent.
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.text.find_first_of("\r\n"), std::string::npos) << line.text;
        }
        EXPECT_TRUE(eventually([&] { return server->connections() == 0; }));
    }
}

// connectionDidEnd, called from the test thread, takes effect at once: connections() is checked
// without polling. The board still sees the close, and the presence pair is still told.
TEST_F(WifiServerTest, ServerEndsAConnectionOnRequestFromAnotherThread) {
    auto [board, connection] = connectHeldBoard();
    ASSERT_TRUE(board.send("PRED: 1"));
    ASSERT_TRUE(eventually([&] { return connection->modeDetected() == WifiMode::classify; }));
    connection->connectionDidEnd();
    EXPECT_EQ(server->connections(), 0U);
    EXPECT_TRUE(board.waitForClose(5s));
    EXPECT_EQ(presence.waitFor(2, 5s), (std::vector<bool>{true, false}));
}

// The server moves into a shared_ptr so that WifiDevice handles can share it. A handle made before
// any board is held reports no open device, and a held handle reports a dead connection and a null
// connection once the board leaves.
TEST_F(WifiServerTest, BoardHandleFollowsTheHeldConnection) {
    std::shared_ptr<WifiServer> shared(std::move(server));
    {
        WifiDevice none(shared);
        EXPECT_FALSE(none.deviceOpen());
    }
    auto board = WifiTestBoard::connect(shared->port());
    ASSERT_TRUE(board);
    ASSERT_TRUE(eventually([&] { return shared->connections() == 1; }));
    WifiDevice handle(shared);
    ASSERT_TRUE(handle.deviceOpen());
    EXPECT_TRUE(handle.isConnectionAlive());
    board->close();
    ASSERT_TRUE(eventually([&] { return shared->connections() == 0; }));
    EXPECT_FALSE(handle.isConnectionAlive());
    EXPECT_EQ(handle.wifiServerConnection(), nullptr);
}

// A second server on a port the first one holds fails to start, and its error message names that
// port.
TEST(WifiServerStartTest, PortInUseIsAnError) {
    WifiServerSettings settings;
    settings.port = 0;
    settings.scope = WifiListenScope::loopbackOnly;
    WifiServer first(settings);
    ASSERT_TRUE(first.start());
    settings.port = first.port();
    WifiServer second(settings);
    const auto started = second.start();
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().message.find(std::to_string(first.port())), std::string::npos);
}

TEST_F(WifiServerTest, BoardLifecycleIsLogged) {
    test_support::LogCapture log;
    auto [board, connection] = connectHeldBoard();
    ASSERT_TRUE(board.send("VLK_STLE\x01\x02"));
    ASSERT_TRUE(eventually([&] { return connection->modeDetected() == WifiMode::datacollect; }));
    board.close();
    const std::string id = std::to_string(connection->id());
    ASSERT_TRUE(log.waitFor("WIFI: WifiServer did close connection " + id, 5s));
    const auto lines = test_support::loggedMessages(log, "WIFI: ");
    const std::vector<std::string> expected = {
        "WIFI: connection " + id + " will start",
        "WIFI: connection " + id + " ready",
        "WIFI: WifiServer did open connection " + id + " with device: " + connection->remoteEndpoint(),
        "WIFI: connection " + id + " did receive, data: 10 bytes string: VLK_STLE\\u{01}\\u{02}",
        "WIFI: device mode: DATA COLLECTION",
        "WIFI: connection " + id + " did end",
        "WIFI: WifiServer did close connection " + id,
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(connection->remoteEndpoint().rfind("127.0.0.1:", 0), 0U);
}

// A board whose address has spent its budget on connections without a mode: its arrival is left out
// of the log until it shows its mode, and from then on its lines are logged; it gives nothing back
// to the connections without a mode that come after it.
TEST_F(WifiServerTest, ABoardsLinesAreLoggedOnceItShowsItsModeWhateverTheBudget) {
    // The bare connections use up the per-address log budget. Because of that, the board's early
    // lines (will start, ready, did receive) are left out, and only its lines from the mode on are
    // logged. The peer that follows shows that the board gave back nothing: its lines stay out
    // too.
    for (std::size_t bare = 0; bare < WifiPeerLogBudget::kLoggedConnectionsPerAddress; ++bare) {
        auto peer = connectBoard();
        ASSERT_TRUE(peer.leave(5s));
    }
    ASSERT_TRUE(eventually([&] { return server->connections() == 0; }));
    test_support::LogCapture log;
    auto [board, connection] = connectHeldBoard();
    ASSERT_TRUE(board.send("PRED: 1\n"));
    ASSERT_TRUE(eventually([&] { return connection->modeDetected() == WifiMode::classify; }));
    ASSERT_TRUE(board.leave(5s));
    const std::string id = std::to_string(connection->id());
    ASSERT_TRUE(log.waitFor("WIFI: WifiServer did close connection " + id, 5s));
    auto after = connectBoard();
    ASSERT_TRUE(after.send("hello"));
    ASSERT_TRUE(after.leave(5s));
    ASSERT_TRUE(eventually([&] { return server->connections() == 0; }));

    const std::vector<std::string> expected = {
        "WIFI: WifiServer did open connection " + id + " with device: " + connection->remoteEndpoint(),
        "WIFI: device mode: CLASSIFICATION",
        "WIFI: connection " + id + " did end",
        "WIFI: WifiServer did close connection " + id,
    };
    EXPECT_EQ(test_support::loggedMessages(log, "WIFI: "), expected);
}

// The occupant holds the port, so the first startWifiServer fails and logs the failure, yet a
// server object stays in place. A second call with port 0 succeeds, and a default-built WifiDevice
// then sees the global connection.
TEST(StartWifiServerTest, FailedStartIsLoggedAndTheServiceGoesOn) {
    WifiServerSettings settings;
    settings.port = 0;
    settings.scope = WifiListenScope::loopbackOnly;
    WifiServer occupant(settings);
    ASSERT_TRUE(occupant.start());

    test_support::LogCapture log;
    settings.port = occupant.port();
    startWifiServer(settings);
    EXPECT_TRUE(log.contains("WIFI: server didn't start with error "));
    EXPECT_NE(getWifiServer(), nullptr);
    EXPECT_FALSE(wifiConnectionExists());

    settings.port = 0;
    startWifiServer(settings);
    auto board = WifiTestBoard::connect(getWifiServer()->port());
    ASSERT_TRUE(board);
    ASSERT_TRUE(eventually([] { return wifiConnectionExists(); }));
    const WifiDevice handle;
    EXPECT_TRUE(handle.deviceOpen());
    EXPECT_EQ(handle.wifiServerConnection(), wifiConnection());
}

// Builds the service settings from an empty input and checks the port, the listen scope and the
// dump folder they carry.
TEST(StartWifiServerTest, ServiceSettingsUseThePrivateTemporaryFolder) {
    const auto settings = serviceWifiServerSettings({});
    EXPECT_EQ(settings.port, 6012);
    EXPECT_EQ(settings.scope, WifiListenScope::allInterfaces);
    EXPECT_EQ(settings.dumpFolder, common::privateTempFolder().value());
}

}  // namespace
}  // namespace brisel::device
