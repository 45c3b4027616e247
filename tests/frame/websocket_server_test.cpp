/*
 * Drives a real WebSocketServer over loopback with a test client and checks what reaches the peer
 * and the captured log. It covers handshake and version replies, decode failures, fragmented,
 * binary and oversized messages, log masking and rate limits, the sixteen-connection cap, writes
 * from many threads, close callbacks, the process held in flight per connection, and the Host and
 * Origin checks made on each handshake. Most tests use WebSocketServerFixture, which starts the
 * server, exposes server, port and log, and waits on connection counts and log lines. Tests that
 * need another route table or handshake check override the fixture's hooks.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>

#include "common/child_process.h"
#include "common/peer_text.h"
#include "common/running_process_manager.h"
#include "frame/library_log_bridge.h"
#include "frame/replies.h"
#include "support/file_contents.h"
#include "support/websocket_fixture.h"

namespace brisel::frame {
namespace {

using test_support::countLogged;
using test_support::kReplyWait;
using test_support::loggedMessages;
using test_support::Opcode;
using test_support::WebSocketTestClient;

// The reply every accepted handshake gets. The build is written as a literal, so a change in the
// service build fails these tests.
constexpr std::string_view kHandshakeReply =
    R"({"command":"handshake","status":"OK","data":{"build":10240000008025}})";
constexpr std::string_view kUnknownTypeReply =
    R"({"command":"error","status":"ERROR","data":{"error":"unknownMessageType"}})";

// Returns the next payload within kReplyWait. If none arrives, it returns a marker that no JSON
// reply can equal, so a missing reply fails the comparison with a readable value.
std::string replyText(WebSocketTestClient& client) {
    auto message = client.receive(kReplyWait);
    return message ? message->payload : std::string("<no reply>");
}

using HandshakeTest = test_support::WebSocketServerFixture;

TEST_F(HandshakeTest, BuildNumbersUpToTheServiceBuildGetTheHandshakeReply) {
    auto client = connect();
    // The service's own build is the highest number that still gets the handshake reply. Unknown
    // extra keys are ignored.
    ASSERT_TRUE(client.sendText(R"({"buildNumber": 10240000008025})"));
    EXPECT_EQ(replyText(client), kHandshakeReply);
    ASSERT_TRUE(client.sendText(R"({"buildNumber": 0, "other": "ignored"})"));
    EXPECT_EQ(replyText(client), kHandshakeReply);
}

TEST_F(HandshakeTest, NewerApplicationGetsIncompatibleVersionWithTheNoticeAndStaysConnected) {
    auto client = connect();
    // One past the service build gets incompatibleVersion instead.
    ASSERT_TRUE(client.sendText(R"({"buildNumber": 10240000008026})"));
    // The notice is embedded in a JSON string, so this loop escapes its double quotes to build the
    // expected text. That is enough for the notice as it stands.
    std::string escapedNotice;
    for (const char c : kOutOfDateNotice) {
        if (c == '"') {
            escapedNotice += '\\';
        }
        escapedNotice += c;
    }
    EXPECT_EQ(
        replyText(client),
        R"({"command":"error","status":"ERROR","data":{"error":"incompatibleVersion","errorMessage":")" +
            escapedNotice + R"("}})");
    const auto lines = loggedMessages(log);
    // The too-old line must be followed directly by the send line, so no other line may be logged
    // between them.
    const auto tooOld = std::find(lines.begin(), lines.end(), "Local version too old, sending error message");
    ASSERT_NE(tooOld, lines.end());
    ASSERT_NE(tooOld + 1, lines.end());
    EXPECT_EQ(*(tooOld + 1), "Sending error to client brisel_core_lib.BriselError");

    // The connection stays open and serves a later handshake after the error.
    ASSERT_TRUE(client.sendText(R"({"buildNumber": 1})"));
    EXPECT_EQ(replyText(client), kHandshakeReply);
}

using RouteTest = test_support::WebSocketServerFixture;

TEST_F(RouteTest, TextsOfNoRequestTypeGetUnknownMessageType) {
    auto client = connect();
    // Empty text, a non-object, invalid JSON, a negative or fractional build number and an object
    // of no known request all fail to decode. Each one gets its own reply and logs one
    // decode-failure line and one error-sent line.
    const std::vector<std::string> texts = {"",
                                            "[]",
                                            "not json",
                                            R"({"buildNumber": -1})",
                                            R"({"buildNumber": 1.5})",
                                            R"({"flashRequest": true})"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(client.sendText(text));
        EXPECT_EQ(replyText(client), kUnknownTypeReply);
    }
    EXPECT_EQ(countLogged(log, "Failed to decode message from client"), texts.size());
    EXPECT_EQ(countLogged(log, "Sending error to client brisel_core_lib.BriselError"), texts.size());
}

TEST_F(RouteTest, FragmentedTextIsDispatchedOnceAsTheWholeText) {
    auto client = connect();
    // Three frames make up one message. The client gets one reply, no second reply arrives within
    // 200 ms, and the log shows the joined text once.
    ASSERT_TRUE(client.sendFragmentedText({R"({"buildNu)", R"(mber": )", "7}"}));
    EXPECT_EQ(replyText(client), kHandshakeReply);
    EXPECT_FALSE(client.receive(std::chrono::milliseconds(200)).has_value());
    EXPECT_EQ(loggedMessages(log, "Received web socket data: "),
              std::vector<std::string>{R"(Received web socket data: {"buildNumber": 7})"});
}

TEST_F(RouteTest, BinaryMessagesAndInvalidUtf8TextAreIgnoredSilently) {
    auto client = connect();
    // The binary frame and the text with invalid UTF-8 get neither a reply nor a log line, so the
    // only reply and the only line belong to build number 3.
    ASSERT_TRUE(client.sendBinary(R"({"buildNumber": 1})"));
    ASSERT_TRUE(client.sendText("{\"buildNumber\": 2, \"x\": \"\xC3\x28\"}"));
    ASSERT_TRUE(client.sendText(R"({"buildNumber": 3})"));
    EXPECT_EQ(replyText(client), kHandshakeReply);
    EXPECT_FALSE(client.receive(std::chrono::milliseconds(200)).has_value());
    EXPECT_EQ(loggedMessages(log, "Received web socket data: "),
              std::vector<std::string>{R"(Received web socket data: {"buildNumber": 3})"});
}

TEST_F(RouteTest, TwoMegabyteMessageIsJoinedAndServedAndItsLineIsCut) {
    auto client = connect();
    // 2 MiB of padding makes the message far larger than the log limit. The logged line keeps the
    // first kPeerTextLogLimit bytes, then gives the total length.
    const std::string padding(2U * 1024U * 1024U, 'x');
    ASSERT_TRUE(
        client.sendText(R"({"buildNumber": 5, "auth_token": "secret", "padding": ")" + padding + R"("})"));
    EXPECT_EQ(replyText(client), kHandshakeReply);
    // Masking replaces the auth_token value with three asterisks before the line is cut, so the
    // byte count is that of the masked text, not of the text sent.
    const std::string masked = R"({"buildNumber": 5, "auth_token": "***", "padding": ")" + padding + R"("})";
    EXPECT_EQ(
        loggedMessages(log, "Received web socket data: "),
        std::vector<std::string>{"Received web socket data: " + masked.substr(0, common::kPeerTextLogLimit) +
                                 "... (" + std::to_string(masked.size()) + " bytes in all)"});
}

TEST_F(RouteTest, CredentialIsMaskedAndLineEndsEscapedInTheReceivedLine) {
    auto client = connect();
    ASSERT_TRUE(client.sendText("{\"buildNumber\": 1, \"auth_token\":\n\"secret-cookie\"}"));
    EXPECT_EQ(replyText(client), kHandshakeReply);
    EXPECT_EQ(loggedMessages(log, "Received web socket data: "),
              std::vector<std::string>{
                  R"(Received web socket data: {"buildNumber": 1, "auth_token":\u{0A}"***"})"});
}

// The websocket thread holds its lines while it serves a message; once the reply has left they reach
// the log file with nothing else logged and no flush.
TEST_F(RouteTest, LinesLoggedWhileServingReachTheLogFileAfterTheReply) {
    // prepareLogFile opens the file this test reads back, so it must succeed before the message is
    // sent.
    ASSERT_TRUE(common::prepareLogFile().has_value());
    auto client = connect();
    ASSERT_TRUE(client.sendText(R"({"buildNumber": 1, "served": "held"})"));
    EXPECT_EQ(replyText(client), kHandshakeReply);
    // Polls the file instead of reading it once, because the held lines are written only after the
    // reply has reached the client.
    EXPECT_TRUE(test_support::eventuallySees(
        [] { return test_support::readText(common::logger().stream()->filePath()); },
        [](const std::string& text) {
            return text.find(R"(] info: Received web socket data: {"buildNumber": 1, "served": "held"})") !=
                   std::string::npos;
        },
        "the received line in the log file"));
}

TEST_F(RouteTest, BluetoothRelaysAreNotLogged) {
    auto client = connect();
    // Nothing decodes this Bluetooth relay text, so it still gets unknownMessageType, but its
    // received line is not logged.
    ASSERT_TRUE(client.sendText(R"({"saveDataCollectionBluetooth": "nothing to decode"})"));
    EXPECT_EQ(replyText(client), kUnknownTypeReply);
    EXPECT_TRUE(loggedMessages(log, "Received web socket data: ").empty());
}

// Only the first 20 messages of a connection in a second get their lines, an undecodable one its first
// 256 bytes; the others are counted in one line, here when the connection closes. Every message is
// answered.
TEST_F(RouteTest, TwentyMessagesASecondOfAConnectionAreLoggedTheRestCountedAndAllAnswered) {
    auto client = connect();
    // Each junk message is 1012 bytes: 10 bytes before the 1000 y's and 2 after. It decodes as no
    // request, so its logged line is cut at 256 bytes.
    const std::string junk = R"({"junk": ")" + std::string(1000, 'y') + R"("})";
    // All 25 messages are sent at once, so they fall within one second. Messages 21 to 25 get
    // replies but no lines.
    ASSERT_TRUE(client.sendMessages(std::vector<std::string>(25, junk)));
    for (int reply = 0; reply < 25; ++reply) {
        ASSERT_EQ(replyText(client), kUnknownTypeReply) << "reply " << reply;
    }
    // Closing the connection is what makes the count of unlogged messages be written.
    client.close();
    const std::string countLine =
        "5 messages from the browser were not logged (at most 20 a second are logged for each connection)";
    ASSERT_TRUE(waitForLogged(countLine, 1));
    // The decode-failure and error-sent lines are limited along with the received line: 20 of
    // each, not 25.
    EXPECT_EQ(countLogged(log, "Failed to decode message from client"), 20U);
    EXPECT_EQ(countLogged(log, "Sending error to client brisel_core_lib.BriselError"), 20U);
    EXPECT_EQ(countLogged(log, countLine), 1U);
    EXPECT_EQ(loggedMessages(log, "Received web socket data: "),
              std::vector<std::string>(
                  20, "Received web socket data: " + junk.substr(0, 256) + "... (1012 bytes in all)"));
}

// A message past 64 KiB is decoded apart while its connection reads nothing further: the messages
// that follow it at once are answered after it, in order.
TEST_F(RouteTest, MessagesPast64KiBAndTheSmallOnesAfterThemAreAnsweredInOrder) {
    auto client = connect();
    // 100 KiB of padding puts the first and fourth messages past 64 KiB; the others are small.
    const std::string padding(100U * 1024U, 'x');
    const std::vector<std::pair<std::string, std::string_view>> rows = {
        {R"({"buildNumber": 1, "padding": ")" + padding + R"("})", kHandshakeReply},
        {"[]", kUnknownTypeReply},
        {R"({"buildNumber": 2})", kHandshakeReply},
        {R"({"junk": ")" + padding + R"("})", kUnknownTypeReply},
        {R"({"buildNumber": 3})", kHandshakeReply},
    };
    std::vector<std::string> texts;
    for (const auto& row : rows) {
        texts.push_back(row.first);
    }
    // Sent in one go, so the small messages arrive while a large one is still being decoded.
    // Replies must still come back in send order.
    ASSERT_TRUE(client.sendMessages(texts));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(replyText(client), rows[i].second) << "reply " << i;
    }
}

using ConnectionListTest = test_support::WebSocketServerFixture;

TEST_F(ConnectionListTest, TwoClientsAreListedInOrderEachWithItsSetUpLines) {
    // Connecting from two loopback addresses lets the listed connections be told apart by
    // peerAddress.
    auto first = connect("127.0.0.1");
    ASSERT_TRUE(waitForConnections(1));
    auto second = connect("::1");
    ASSERT_TRUE(waitForConnections(2));
    ASSERT_TRUE(waitForLogged("Socket opened", 2));
    const auto listed = server->connections();
    EXPECT_EQ(listed[0]->peerAddress(), "127.0.0.1");
    EXPECT_EQ(listed[1]->peerAddress(), "::1");
    // getWS gives the earliest listed connection; after the first one closes, it gives the second.
    EXPECT_EQ(server->getWS(), listed[0]);
    const std::vector<std::string> setUp = {"Socket server started", "Socket connection established",
                                            "Socket opened"};
    // The expected list is the three setup lines twice, once per client, in connection order.
    std::vector<std::string> expected = setUp;
    expected.insert(expected.end(), setUp.begin(), setUp.end());
    std::vector<std::string> seen;
    for (const auto& message : loggedMessages(log, "Socket ")) {
        seen.push_back(message);
    }
    EXPECT_EQ(seen, expected);

    first.close();
    ASSERT_TRUE(waitForConnections(1));
    EXPECT_EQ(server->getWS()->peerAddress(), "::1");
}

// The server serves 16 connections: a handshake beyond them is closed without a reply and logged once
// a minute, and a place that frees is taken again.
TEST_F(ConnectionListTest, SixteenConnectionsAreServedAndAnotherOnceOneCloses) {
    // Sixteen clients take every place the server serves.
    std::vector<WebSocketTestClient> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(connect());
    }
    ASSERT_TRUE(waitForConnections(16));
    // Three refused attempts in a row; the log check below finds a single line for all of them.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto refused = WebSocketTestClient::connect("127.0.0.1", port);
        ASSERT_FALSE(refused.has_value()) << "attempt " << attempt;
        EXPECT_EQ(refused.error(), test_support::kClosedWithoutReply);
    }
    const std::string refusal =
        "Host 127.0.0.1 attempted to connect, dropping connection: 16 browser connections are open already; "
        "close the tabs of the web application that you do not use";
    ASSERT_TRUE(waitForLogged(refusal, 1));

    // Freeing one place lets the next connect be served, and a connection that was already open
    // keeps working.
    clients.front().close();
    ASSERT_TRUE(waitForConnections(15));
    auto served = connect();
    ASSERT_TRUE(served.sendText(R"({"buildNumber": 0})"));
    EXPECT_EQ(replyText(served), kHandshakeReply);
    ASSERT_TRUE(clients.back().sendText(R"({"buildNumber": 0})"));
    EXPECT_EQ(replyText(clients.back()), kHandshakeReply);
    // One line for the three refusals, and the count of the two left out once a handshake is served.
    EXPECT_EQ(loggedMessages(log, "Host "), std::vector<std::string>{refusal});
    EXPECT_EQ(loggedMessages(log, "2 more handshakes"),
              std::vector<std::string>{"2 more handshakes were refused because 16 connections were open"});
}

using ReplyWritingTest = test_support::WebSocketServerFixture;

TEST_F(ReplyWritingTest, TextIsSentWithoutSurroundingWhiteSpaceAndControlCharacters) {
    auto client = connect();
    ASSERT_TRUE(waitForConnections(1));
    auto ws = server->getWS();
    // The leading space and the trailing newline are stripped before sending.
    ws->write(" {\"a\":1}\n");
    EXPECT_EQ(replyText(client), R"({"a":1})");
    // Text made only of whitespace and control characters still sends a text frame, with an empty
    // payload.
    ws->write(" \t\r\n\x01\x7F");
    auto empty = client.receive(kReplyWait);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->opcode, Opcode::text);
    EXPECT_EQ(empty->payload, "");
}

TEST_F(ReplyWritingTest, EightThreadsRepliesArriveWholeAndInPerThreadOrder) {
    auto client = connect();
    ASSERT_TRUE(waitForConnections(1));
    auto ws = server->getWS();
    constexpr int kThreads = 8;
    constexpr int kRepliesPerThread = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread captures the shared connection by value. Each reply is padded by its
        // sequence number, so every message of a thread has a different length.
        senders.emplace_back([ws, t] {
            for (int i = 0; i < kRepliesPerThread; ++i) {
                ws->write("{\"thread\":" + std::to_string(t) + ",\"seq\":" + std::to_string(i) +
                          ",\"pad\":\"" + std::string(static_cast<std::size_t>(100 + i), 'p') + "\"}");
            }
        });
    }
    // The next sequence number expected from each thread. Messages of different threads may
    // interleave, but each thread's messages must arrive in order.
    std::vector<int> nextSeq(kThreads, 0);
    int received = 0;
    for (; received < kThreads * kRepliesPerThread; ++received) {
        auto message = client.receive(kReplyWait);
        // A missed reply ends the loop early, and the count check below reports it.
        if (!message) {
            break;
        }
        int thread = -1;
        int seq = -1;
        // sscanf reads only the thread and seq prefix. The whole payload is then rebuilt and
        // compared, so a torn or mixed frame fails.
        ASSERT_EQ(std::sscanf(message->payload.c_str(), "{\"thread\":%d,\"seq\":%d", &thread, &seq), 2);
        ASSERT_GE(thread, 0);
        ASSERT_LT(thread, kThreads);
        EXPECT_EQ(seq, nextSeq[static_cast<std::size_t>(thread)]);
        const std::string whole = "{\"thread\":" + std::to_string(thread) +
                                  ",\"seq\":" + std::to_string(seq) + ",\"pad\":\"" +
                                  std::string(static_cast<std::size_t>(100 + seq), 'p') + "\"}";
        EXPECT_EQ(message->payload, whole);
        nextSeq[static_cast<std::size_t>(thread)] = seq + 1;
    }
    for (auto& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(received, kThreads * kRepliesPerThread);
}

// Frames queued on the websocket thread far faster than the peer reads: several leave in one writable
// callback while the socket takes them, the rest once it drains; all arrive whole and in order.
TEST(WebsocketThreadWritesTest, ManyLargeFramesQueuedAtOnceArriveWholeAndInOrder) {
    // 48 frames of 256 KiB each, 12 MiB in all, are written from the onText callback on the
    // websocket thread, so they are queued faster than the client reads them.
    constexpr int kFrames = 48;
    const auto frameText = [](int index) {
        // The index prefix and a letter cycling through the alphabet make each frame distinct, so
        // a swapped or repeated frame is caught.
        return std::to_string(index) + ":" + std::string(256 * 1024, static_cast<char>('a' + index % 26));
    };
    // A bare server with an empty HandshakeCheck, which accepts any origin, and a per-connection
    // hook that installs the open and text handlers.
    WebSocketServer server(
        [&frameText](const std::shared_ptr<WebSocket>& connection) {
            connection->onOpen([&frameText](const std::shared_ptr<WebSocket>& opened) {
                opened->onText([&frameText](const std::shared_ptr<WebSocket>& sender, std::string_view) {
                    for (int index = 0; index < kFrames; ++index) {
                        sender->write(frameText(index));
                    }
                });
            });
        },
        HandshakeCheck({}));
    // Port 0 asks for any free port, and start returns the port it bound.
    const auto port = server.start(0);
    ASSERT_TRUE(port.has_value());
    auto client = WebSocketTestClient::connect("127.0.0.1", *port);
    ASSERT_TRUE(client.has_value());
    ASSERT_TRUE(client->sendText("send them"));
    for (int index = 0; index < kFrames; ++index) {
        const auto message = client->receive(kReplyWait);
        ASSERT_TRUE(message.has_value()) << "frame " << index;
        // Compared with == rather than EXPECT_EQ, so a mismatch does not print 256 KiB of text.
        ASSERT_TRUE(message->payload == frameText(index)) << "frame " << index << " differs";
    }
    server.stop();
}

// The library's log routed into the service log before the server starts, as the service does.
class RoutedLibraryLogTest : public test_support::WebSocketServerFixture {
  protected:
    // Routing must happen before the base SetUp starts the server, so the library logs into the
    // service log from its first line.
    void SetUp() override {
        routeLibraryLogToService();
        WebSocketServerFixture::SetUp();
    }
};

TEST_F(RoutedLibraryLogTest, SendersOnOtherThreadsDoNotRaceTheLibraryLog) {
    auto client = connect();
    ASSERT_TRUE(waitForConnections(1));
    auto ws = server->getWS();
    constexpr int kThreads = 4;
    constexpr int kRepliesPerThread = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        // Captures ws by reference; the threads are joined before ws leaves scope.
        senders.emplace_back([&ws] {
            for (int i = 0; i < kRepliesPerThread; ++i) {
                ws->write(R"({"n":1})");
            }
        });
    }
    int received = 0;
    // Stops at the first receive that times out, so a lost reply shows up as a short count rather
    // than a hang.
    while (received < kThreads * kRepliesPerThread && client.receive(kReplyWait)) {
        ++received;
    }
    for (auto& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(received, kThreads * kRepliesPerThread);
}

TEST_F(ReplyWritingTest, ReplyAfterThePeerClosedReturnsAtOnce) {
    auto client = connect();
    ASSERT_TRUE(waitForConnections(1));
    auto ws = server->getWS();
    client.close();
    // The server has already dropped the connection, so the write must not wait on a socket that
    // nobody reads.
    ASSERT_TRUE(waitForConnections(0));
    const auto before = std::chrono::steady_clock::now();
    ws->write(R"({"late":true})");
    // Only a bound of five seconds is checked, and after the write the state is disconnected.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(ws->state(), WebSocketState::disconnected);
}

TEST_F(ReplyWritingTest, SendersWritingWhileThePeerClosesAreReleased) {
    auto client = connect();
    ASSERT_TRUE(waitForConnections(1));
    auto ws = server->getWS();
    std::atomic<bool> closed{false};
    std::atomic<int> writing{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        // Each sender writes 4 KiB replies until the connection leaves the connected state. The
        // counted flag makes each thread bump writing only once, after its first write returns.
        senders.emplace_back([&] {
            bool counted = false;
            while (ws->state() == WebSocketState::connected) {
                ws->write(std::string(4096, 'r'));
                if (!std::exchange(counted, true)) {
                    ++writing;
                }
            }
            closed.store(true);
        });
    }
    // Every sender has had a reply through; the next ones pile up behind the unread socket.
    EXPECT_TRUE(test_support::eventuallyEquals([&] { return writing.load(); }, 4, kReplyWait));
    // The client never reads, so the socket's buffers fill and the writes block. Closing the
    // client must release every blocked sender within ten seconds.
    client.close();
    const auto before = std::chrono::steady_clock::now();
    for (auto& sender : senders) {
        sender.join();
    }
    EXPECT_TRUE(closed.load());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
}

TEST_F(ReplyWritingTest, ReplyHoldingNaNSendsNothingAndLogsOneLine) {
    auto client = connect();
    ASSERT_TRUE(waitForConnections(1));
    auto ws = server->getWS();
    // NaN cannot be written as JSON, so serialising the reply fails before anything is sent.
    ws->write(
        featureReply(std::map<std::string, double>{{"duration", std::numeric_limits<double>::quiet_NaN()}}));
    EXPECT_FALSE(client.receive(std::chrono::milliseconds(300)).has_value());
    EXPECT_EQ(countLogged(log, "Could not JSON serialize device manager string before web socket send"), 1U);
}

TEST_F(ReplyWritingTest, CloseCallbacksRunOnceUnlessRemoved) {
    auto client = connect();
    ASSERT_TRUE(waitForConnections(1));
    auto ws = server->getWS();
    std::atomic<int> kept{0};
    std::atomic<int> removed{0};
    // The first callback stays registered; the second is removed by its id before the close.
    ws->addCloseCallback([&] { ++kept; });
    const auto id = ws->addCloseCallback([&] { ++removed; });
    ws->removeCloseCallback(id);
    client.close();
    ASSERT_TRUE(waitForConnections(0));
    // The Connection closed line shows that close handling, and with it the callbacks, has run.
    ASSERT_TRUE(log.waitFor("Connection closed", kReplyWait));
    EXPECT_EQ(kept.load(), 1);
    EXPECT_EQ(removed.load(), 0);
    // A callback added after the close does not run at once, so kept stays at 1.
    ws->addCloseCallback([&] { ++kept; });
    EXPECT_EQ(kept.load(), 1);
}

TEST_F(ReplyWritingTest, DisconnectClosesTheConnection) {
    auto client = connect();
    ASSERT_TRUE(waitForConnections(1));
    // A disconnect from the server side closes the client too and removes the connection from the
    // list.
    server->getWS()->disconnect();
    EXPECT_TRUE(client.waitForClose(kReplyWait));
    EXPECT_TRUE(waitForConnections(0));
}

}  // namespace
}  // namespace brisel::frame

namespace brisel::frame {
namespace {

using test_support::countLogged;
using test_support::kReplyWait;

// A `sleep` child held as the process in flight of `owner` (of no connection unless given); cleared
// again when the test ends.
class HeldChild {
  public:
    // Spawns sleep 30 with inherited streams and registers it as the shared manager's process in
    // flight, reserved for owner. A failed spawn fails the test and leaves child empty.
    explicit HeldChild(common::ProcessOwner owner = {}) {
        auto spawned = common::ChildProcess::spawn({"/bin/sleep",
                                                    {"30"},
                                                    std::nullopt,
                                                    common::OutputHandling::inherit,
                                                    common::OutputHandling::inherit,
                                                    common::InputHandling::inherit,
                                                    std::nullopt});
        EXPECT_TRUE(spawned.has_value());
        if (spawned) {
            child = *spawned;
            auto& inFlight = common::RunningProcessManager::shared();
            inFlight.hold(inFlight.reserve(std::move(owner)), child);
        }
    }
    // Clears the process in flight first, then terminates the child and waits up to ten seconds,
    // so no sleep outlives the test even when no connection ended it.
    ~HeldChild() {
        common::RunningProcessManager::shared().setInFlightProcess(nullptr);
        if (child) {
            child->terminate();
            child->waitForExit(std::chrono::seconds(10));
        }
    }
    HeldChild(const HeldChild&) = delete;
    HeldChild& operator=(const HeldChild&) = delete;

    std::shared_ptr<common::ChildProcess> child;
};

using ProcessInFlightTest = test_support::WebSocketServerFixture;

// The child belongs to the connection that holds it: another connection's handshake and close leave
// it running; its own connection's handshake, or close, ends it with SIGTERM and one log line.
TEST_F(ProcessInFlightTest, OnlyItsOwnConnectionsHandshakeOrCloseEndsTheHeldChild) {
    // Opens a second connection, sends a handshake, closes it, then checks that the held child is
    // still in flight and has not exited.
    const auto runsOnWhileAnotherComesAndGoes = [&](const std::shared_ptr<common::ChildProcess>& child) {
        auto other = connect();
        ASSERT_TRUE(waitForConnections(2));
        ASSERT_TRUE(other.sendText(R"({"buildNumber": 0})"));
        EXPECT_EQ(replyText(other), kHandshakeReply);
        other.close();
        ASSERT_TRUE(waitForConnections(1));
        EXPECT_EQ(common::RunningProcessManager::shared().inFlightProcess(), child);
        EXPECT_FALSE(child->exitStatus().has_value());
    };
    auto owner = connect();
    ASSERT_TRUE(waitForConnections(1));
    // The first listed connection belongs to the owner, since it is the only one open.
    const auto ownerConnection = server->connections().front();

    HeldChild handshaken(ownerConnection);
    ASSERT_TRUE(handshaken.child);
    ASSERT_NO_FATAL_FAILURE(runsOnWhileAnotherComesAndGoes(handshaken.child));
    ASSERT_TRUE(owner.sendText(R"({"buildNumber": 0})"));
    EXPECT_EQ(replyText(owner), kHandshakeReply);
    // A handshake on the child's own connection ends it with SIGTERM.
    EXPECT_EQ(handshaken.child->waitForExit(kReplyWait),
              (common::ProcessExit{common::ExitKind::killedBySignal, SIGTERM}));

    HeldChild closed(ownerConnection);
    ASSERT_TRUE(closed.child);
    ASSERT_NO_FATAL_FAILURE(runsOnWhileAnotherComesAndGoes(closed.child));
    owner.close();
    EXPECT_EQ(closed.child->waitForExit(kReplyWait),
              (common::ProcessExit{common::ExitKind::killedBySignal, SIGTERM}));
    // Three closes in all: two from the other connection and one from the owner.
    ASSERT_TRUE(waitForLogged("Connection closed", 3));
    // One termination line for each of the two children that were ended.
    EXPECT_EQ(loggedMessages(log, "Terminating process ").size(), 2U);
}

TEST_F(ProcessInFlightTest, RefusedPeerIsClosedUnlistedAndCannotEndTheHeldChild) {
    auto served = connect();
    ASSERT_TRUE(waitForConnections(1));
    const auto servedConnection = server->connections().front();
    HeldChild held(servedConnection);
    ASSERT_TRUE(held.child);
    auto refused = connect("127.0.0.1", "127.0.0.2");
    ASSERT_TRUE(waitForLogged("Socket opened", 2));
    // The refused peer's socket opened, but the peer was never listed, so getWS and the count
    // still give only the served connection.
    EXPECT_EQ(server->getWS(), servedConnection);
    EXPECT_EQ(server->connections().size(), 1U);

    // Both handshake texts are refused, each with its own log line and no received line, and then
    // the peer is closed.
    ASSERT_TRUE(refused.sendMessages({R"({"buildNumber": 0})", R"({"buildNumber": 0})"}));
    EXPECT_TRUE(refused.waitForClose(kReplyWait));
    ASSERT_TRUE(waitForLogged("Connection closed", 1));
    EXPECT_EQ(countLogged(log, "Host 127.0.0.2 attempted to connect, dropping connection"), 2U);
    EXPECT_TRUE(loggedMessages(log, "Received web socket data: ").empty());
    // A refused peer's handshakes do not end the child held by another connection.
    EXPECT_EQ(common::RunningProcessManager::shared().inFlightProcess(), held.child);
    EXPECT_TRUE(loggedMessages(log, "Terminating process ").empty());

    // The served connection's own handshake then ends it.
    ASSERT_TRUE(served.sendText(R"({"buildNumber": 0})"));
    EXPECT_TRUE(served.receive(kReplyWait).has_value());
    EXPECT_TRUE(held.child->waitForExit(kReplyWait).has_value())
        << "the handshake of its own connection ends the process in flight";
}

}  // namespace
}  // namespace brisel::frame

namespace brisel::frame {
namespace {

using test_support::HandshakeFields;
using test_support::kClosedWithoutReply;
using test_support::kReplyWait;

TEST(HandshakeCheckTest, ServesTheLoopbackNamesWithOrWithoutThePortAndTheListedOriginsOnly) {
    // An empty list accepts any Origin, or none at all, so only the Host is checked.
    const HandshakeCheck everyOrigin({});
    const HandshakeCheck listed({"https://studio.example.com", "https://eu.studio.example.com"});
    struct Row {
        std::optional<std::string_view> host;
        std::optional<std::string_view> origin;
        bool servedByEveryOrigin;
        bool servedByListed;
    };
    const std::vector<Row> rows = {
        {"localhost:4751", "https://studio.example.com", true, true},
        {"127.0.0.1:4751", "https://eu.studio.example.com", true, true},
        {"[::1]:4751", "https://studio.example.com", true, true},
        {"localhost", "https://studio.example.com", true, true},
        {"[::1]", std::nullopt, true, false},
        {"127.0.0.1:4751", "https://evil.example", true, false},
        {"127.0.0.1:4751", "https://studio.example.com.evil.example", true, false},
        {"127.0.0.1:4751", "null", true, false},
        {"evil.example:4751", "https://studio.example.com", false, false},
        {"localhost.evil.example:4751", std::nullopt, false, false},
        {"LOCALHOST:4751", std::nullopt, false, false},
        {"127.0.0.1:4752", std::nullopt, false, false},
        {"127.0.0.1:4751:4751", std::nullopt, false, false},
        {"::1", std::nullopt, false, false},
        {"", std::nullopt, false, false},
        {std::nullopt, std::nullopt, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.host.value_or("<no Host>")) + " " +
                     std::string(row.origin.value_or("<no Origin>")));
        EXPECT_EQ(!everyOrigin.refusal(row.host, row.origin, 4751).has_value(), row.servedByEveryOrigin);
        EXPECT_EQ(!listed.refusal(row.host, row.origin, 4751).has_value(), row.servedByListed);
    }
    EXPECT_EQ(everyOrigin.refusal(std::string_view("evil\x1b[2J\"x", 10), std::nullopt, 4751),
              R"(Host "evil\u{1B}[2J\"x" is not a loopback name of this machine)");
}

class RefusedHandshakeTest : public test_support::WebSocketServerFixture {
  protected:
    // Only one origin is listed, so the rows below can be refused by Origin as well as by Host.
    HandshakeCheck handshakeCheck() const override { return HandshakeCheck({"https://studio.example.com"}); }
};

TEST_F(RefusedHandshakeTest, GetsNoReplyIsLoggedOnceAndLeavesTheOtherConnectionsAndTheProcessInFlight) {
    const std::string portSuffix = ":" + std::to_string(port);
    const std::string listedOrigin = "https://studio.example.com";
    // The first client sends the listed Origin with the default Host.
    auto first = WebSocketTestClient::connect("127.0.0.1", port, "", {std::nullopt, listedOrigin});
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(waitForConnections(1));
    // A child held with no owner, which the refused handshakes must leave in flight.
    HeldChild held;
    ASSERT_TRUE(held.child);

    struct Row {
        HandshakeFields fields;
        std::string refusal;  // empty when served
    };
    // Two rows are served and four refused: a non-loopback Host, an empty Host, an unlisted Origin
    // and no Origin at all. Each refusal is closed without a reply and logged with its reason.
    const std::vector<Row> rows = {
        {{"localhost" + portSuffix, listedOrigin}, ""},
        {{"[::1]" + portSuffix, listedOrigin}, ""},
        {{"evil.example" + portSuffix, listedOrigin},
         R"(Host "evil.example)" + portSuffix + R"(" is not a loopback name of this machine)"},
        {{"", listedOrigin}, "the request names no Host"},
        {{std::nullopt, "https://evil.example"},
         R"(Origin "https://evil.example" is not one of the web application's origins)"},
        {{std::nullopt, std::nullopt}, "the request names no Origin"},
    };
    std::vector<std::string> expectedLines;
    std::vector<WebSocketTestClient> served;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fields.host.value_or("<default Host>"));
        auto client = WebSocketTestClient::connect("127.0.0.1", port, "", row.fields);
        if (row.refusal.empty()) {
            ASSERT_TRUE(client.has_value()) << client.error();
            served.push_back(std::move(*client));
        } else {
            ASSERT_FALSE(client.has_value());
            EXPECT_EQ(client.error(), kClosedWithoutReply);
            expectedLines.push_back("Host 127.0.0.1 attempted to connect, dropping connection: " +
                                    row.refusal);
        }
    }
    // Waits until at least as many Host lines as refusals are logged, then requires exactly the
    // expected lines, in order.
    ASSERT_TRUE(log.waitUntil(
        [&](const auto& lines) { return loggedMessages(lines, "Host ").size() >= expectedLines.size(); },
        kReplyWait));
    EXPECT_EQ(loggedMessages(log, "Host "), expectedLines);
    // Handshakes refused by this check log no Socket opened line, and no connection is closed.
    EXPECT_EQ(countLogged(log, "Socket opened"), 1U + served.size());
    EXPECT_EQ(countLogged(log, "Connection closed"), 0U);
    EXPECT_EQ(common::RunningProcessManager::shared().inFlightProcess(), held.child);

    // The first connection still gets its handshake reply after all the refusals.
    ASSERT_TRUE(first->sendText(R"({"buildNumber": 0})"));
    EXPECT_EQ(replyText(*first), kHandshakeReply);
}

}  // namespace
}  // namespace brisel::frame
