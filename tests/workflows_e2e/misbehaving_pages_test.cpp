// Pages that misbehave on the service's websocket, end to end: a page that floods its connection with
// junk while the log is at its size limit costs the disk a bounded amount and every message is
// accounted for in the log, lines or counts; pages that send messages past the size limit, in first
// fragments on many connections or whole, are closed with code 1009 within bounded memory. Meanwhile
// and afterwards another connection is answered at once, and the web application's requests get
// their normal replies.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/file_stream.h"
#include "support/eventually.h"
#include "support/junk_flood.h"
#include "workflow_e2e_fixture.h"

namespace brisel::test {
namespace {

using namespace std::chrono_literals;
using test_support::Opcode;
using test_support::WebSocketTestClient;

constexpr auto kWait = 30s;
constexpr std::uint64_t kMiB = 1024U * 1024U;
constexpr std::uint16_t kMessageTooBig = 1009;
constexpr std::string_view kHandshakeReply = R"({"command":"handshake","status":"OK")";
constexpr std::string_view kTooLargeLine =
    "Message from the browser larger than 4194304 bytes; the connection is closed (close code 1009). "
    "Reload the web application.";

// How long the junk flood lasts: 20 s, or BRISEL_JUNK_FLOOD_SECONDS.
std::chrono::seconds floodLength() {
    const char* value = std::getenv("BRISEL_JUNK_FLOOD_SECONDS");
    return std::chrono::seconds(value != nullptr ? std::stol(value) : 20);
}

std::string microseconds(std::chrono::steady_clock::duration span) {
    return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(span).count());
}

class MisbehavingPages : public WorkflowEndToEnd {
  protected:
    std::filesystem::path logFile() const {
        return service->home() / ".local/share/velko/desktop_client.log";
    }

    // The log file at its size limit: the next line logged trims it.
    void fillLogToItsLimit() {
        test_support::fillLogFileToItsLimit(logFile());
        filled = true;
    }

    // The log as it is now; once it was filled, only what came after the fill.
    std::string recentLog() const {
        return filled ? test_support::afterLogFill(service->log()) : service->log();
    }

    // A new browser connection whose opening handshake and first request ({"buildNumber": 0}) are
    // answered; `took` is the time from the connect to the reply. Fails the test when either is not.
    std::optional<WebSocketTestClient> answeredConnection(std::chrono::steady_clock::duration& took) {
        const auto start = std::chrono::steady_clock::now();
        auto client = service->connect();
        EXPECT_TRUE(client) << client.error();
        if (!client) {
            return std::nullopt;
        }
        EXPECT_TRUE(client->sendText(R"({"buildNumber": 0})"));
        const auto reply = test_support::receiveContaining(*client, "\"command\"", kWait);
        took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(reply && reply->rfind(kHandshakeReply, 0) == 0) << reply.value_or("<no reply>");
        return std::move(*client);
    }

    // The web application's requests get their normal replies, each with its line in the log.
    void expectServedNormally(WebSocketTestClient& client, const std::string& marker) {
        ASSERT_TRUE(client.sendText(R"({"buildNumber": 0, "marker": ")" + marker + R"("})"));
        const auto handshake = test_support::receiveContaining(client, "\"command\"", kWait);
        EXPECT_TRUE(handshake && handshake->rfind(kHandshakeReply, 0) == 0) << handshake.value_or("<none>");
        ASSERT_TRUE(client.sendText(
            R"({"checkDeviceConnection": true, "command": "check", "deviceKind": "NANO_33_IOT"})"));
        const auto check = test_support::receiveContaining(client, "\"command\"", kWait);
        EXPECT_EQ(check.value_or("<none>"),
                  R"({"command":"desktopClientResponse","status":"MESSAGE","data":{"command":)"
                  R"("check_device_connection","status":"DONE","data":{"usb":"false","wifi":"false"}}})");
        EXPECT_TRUE(test_support::eventuallyContains(
            [this] { return recentLog(); },
            R"(Received web socket data: {"buildNumber": 0, "marker": ")" + marker + R"("})", kWait));
    }

  private:
    bool filled = false;
};

// Adds up the junk messages the log tells of: their own lines and the counts of those left out.
std::uint64_t junkAccountedFor(const std::string& log) {
    std::uint64_t accounted = test_support::occurrences(log, R"(Received web socket data: {"junk": ")");
    constexpr std::string_view kCount =
        " messages from the browser were not logged (at most 20 a second are logged for each connection)";
    for (auto at = log.find(kCount); at != std::string::npos; at = log.find(kCount, at + kCount.size())) {
        const auto number = log.find_last_not_of("0123456789", at - 1) + 1;
        accounted += std::stoull(log.substr(number, at - number));
    }
    return accounted;
}

TEST_F(MisbehavingPages, AJunkFloodAtTheLogLimitWritesLittleAndEveryOtherConnectionIsServed) {
    startService();
    auto flooder = browser();
    ASSERT_TRUE(flooder.sendText(R"({"buildNumber": 0})"));
    ASSERT_TRUE(test_support::receiveContaining(flooder, "\"handshake\"", kWait));
    ASSERT_TRUE(test_support::eventuallyContains([this] { return service->log(); },
                                                 R"(Received web socket data: {"buildNumber": 0})", kWait));
    ASSERT_NO_FATAL_FAILURE(fillLogToItsLimit());
    const std::uintmax_t writtenBefore = test_support::processIoField(service->pid(), "write_bytes");

    test_support::JunkFloodFigures figures;
    std::chrono::steady_clock::duration handshake{};
    std::optional<WebSocketTestClient> second;
    {
        test_support::JunkFlood flood(flooder, floodLength());
        ASSERT_TRUE(test_support::eventually([&] { return flood.replies() >= 1000; }, kWait));
        second = answeredConnection(handshake);
        figures = flood.finish(kWait);
    }
    ASSERT_TRUE(second);
    ASSERT_NO_FATAL_FAILURE(expectServedNormally(*second, "after the flood"));
    const std::uintmax_t written =
        test_support::processIoField(service->pid(), "write_bytes") - writtenBefore;

    flooder.close();
    ASSERT_TRUE(flooder.waitForClose(kWait));
    // The count of the last second comes when the connection closes.
    EXPECT_TRUE(test_support::eventuallyEquals([this] { return junkAccountedFor(recentLog()); },
                                               figures.messagesSent, kWait));
    const std::string log = recentLog();
    RecordProperty("junk_messages", std::to_string(figures.messagesSent));
    RecordProperty("junk_bytes", std::to_string(figures.bytesSent));
    RecordProperty("write_bytes", std::to_string(written));
    RecordProperty("handshake_us", microseconds(handshake));
    EXPECT_FALSE(figures.sendFailed);
    EXPECT_EQ(figures.replies, figures.messagesSent);
    EXPECT_GT(figures.messagesSent, 1000U);
    // The first line past the limit trimmed the file once (about 100 MiB); the flood's few lines a
    // second bring no second trim.
    EXPECT_LT(written, 200U * kMiB) << figures.messagesSent << " messages";
    EXPECT_LT(handshake, 500ms) << microseconds(handshake) << " us";
    EXPECT_GT(test_support::occurrences(log, "messages from the browser were not logged"), 0U);
    EXPECT_NE(log.find(R"(Received web socket data: {"junk": ")" + std::string(246, 'y') + "... (" +
                       std::to_string(test_support::JunkFlood::message().size()) + " bytes in all)"),
              std::string::npos);
    EXPECT_LT(std::filesystem::file_size(logFile()), common::kLogFileSizeLimit);
}

// A JSON array of numbers of at least `size` bytes.
std::string numbersArray(std::uint64_t size) {
    std::string text = "[";
    text.reserve(size + 16);
    for (std::uint64_t number = 0; text.size() < size; ++number) {
        text += std::to_string(number % 100000) + ",";
    }
    text.back() = ']';
    return text;
}

// Messages past the size limit: the first fragments of 60 MiB messages on as many connections as
// the service serves, twice over, and a whole 63 MiB message. Each connection is closed with code 1009
// once its message passes 4 MiB, with one error line each, and ended once the peer answers the close;
// the service's memory grows by what it holds of the messages at most; and another connection is
// answered at once, while a connection is left (with the whole message) and afterwards.
TEST_F(MisbehavingPages, MessagesPastTheSizeLimitCloseTheirConnectionsWithinBoundedMemory) {
    const std::string fragment(60U * kMiB, 'x');
    const std::string numbers = numbersArray(63U * kMiB);
    struct Row {
        const char* label;
        int waves;
        std::size_t connections;  // in each wave
        std::string_view payload;
        bool final;
        std::chrono::milliseconds handshakeBound;
    };
    const std::vector<Row> rows = {
        {"first fragments of 60 MiB on 32 connections", 2, 16, fragment, false, 1000ms},
        {"a whole 63 MiB array of numbers", 1, 1, numbers, true, 500ms},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (service) {
            service->stop();
            EXPECT_FALSE(service->sanitizerReported()) << service->output();
            service.reset();
        }
        // Under the address sanitizer the freed buffers of the dropped messages wait in its quarantine
        // (256 MiB unless told), which would count as memory the service holds.
        const char* const sanitizerOptions = std::getenv("ASAN_OPTIONS");
        ASSERT_NO_FATAL_FAILURE(startService(
            0.02, {{"ASAN_OPTIONS",
                    std::string(sanitizerOptions ? sanitizerOptions : "") + ":quarantine_size_mb=16"}}));
        const std::uintmax_t memoryBefore = test_support::processStatusField(service->pid(), "VmRSS");
        std::size_t closedWith1009 = 0;
        std::size_t mostTaken = 0;
        for (int wave = 0; wave < row.waves; ++wave) {
            std::vector<WebSocketTestClient> clients;
            for (std::size_t i = 0; i < row.connections; ++i) {
                clients.push_back(browser());
            }
            if (row.connections == 16) {
                // The service serves 16 connections: the 17th handshake is closed without a reply.
                auto refused = service->connect();
                ASSERT_FALSE(refused) << "a 17th connection was served";
                EXPECT_EQ(refused.error(), test_support::kClosedWithoutReply);
            }
            std::vector<std::size_t> taken(clients.size(), 0);
            // One element each: the senders write them side by side (a vector<bool> packs them into shared
            // words).
            std::vector<char> ended(clients.size(), 0);
            std::optional<WebSocketTestClient> meanwhile;
            std::chrono::steady_clock::duration meanwhileTook{};
            {
                std::vector<std::jthread> senders;
                for (std::size_t i = 0; i < clients.size(); ++i) {
                    senders.emplace_back([&, i] {
                        clients[i].setSendTimeout(5s);
                        taken[i] = clients[i].sendFrameStart(Opcode::text, row.payload, row.payload.size(),
                                                             row.final);
                        if (clients[i].waitForClose(kWait)) {
                            // A browser answers the close; the service then ends the connection.
                            clients[i].close();
                            ended[i] = clients[i].waitForEnd(kWait) ? 1 : 0;
                        }
                    });
                }
                if (row.connections < 16) {
                    meanwhile = answeredConnection(meanwhileTook);
                }
            }
            if (meanwhile) {
                RecordProperty(std::string(row.label) + ": handshake_meanwhile_us",
                               microseconds(meanwhileTook));
                EXPECT_LT(meanwhileTook, row.handshakeBound) << microseconds(meanwhileTook) << " us";
            }
            for (std::size_t i = 0; i < clients.size(); ++i) {
                EXPECT_EQ(clients[i].closeCode(), std::optional<std::uint16_t>(kMessageTooBig))
                    << "connection " << i << " sent " << taken[i] << " bytes";
                EXPECT_EQ(ended[i], 1) << "connection " << i;
                closedWith1009 += clients[i].closeCode() == kMessageTooBig ? 1U : 0U;
                mostTaken = std::max(mostTaken, taken[i]);
            }
        }
        const std::uintmax_t growthKiB =
            test_support::processStatusField(service->pid(), "VmHWM") - memoryBefore;
        std::chrono::steady_clock::duration handshake{};
        auto after = answeredConnection(handshake);
        ASSERT_TRUE(after);
        ASSERT_NO_FATAL_FAILURE(expectServedNormally(*after, row.label));
        RecordProperty(std::string(row.label) + ": memory_growth_kib", std::to_string(growthKiB));
        RecordProperty(std::string(row.label) + ": handshake_us", microseconds(handshake));
        RecordProperty(std::string(row.label) + ": most_bytes_sent", std::to_string(mostTaken));
        // Far below what a single such message cost while it was buffered whole (over 1 GiB), and wide
        // enough for the shadow memory of the sanitizer builds (about four times the plain figure).
        EXPECT_LE(growthKiB, 512U * 1024U);
        EXPECT_LT(handshake, row.handshakeBound) << microseconds(handshake) << " us";
        EXPECT_TRUE(test_support::eventuallyEquals(
            [this] { return test_support::occurrences(service->log(), kTooLargeLine); }, closedWith1009,
            kWait));
    }
}

}  // namespace
}  // namespace brisel::test
