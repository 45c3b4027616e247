/*
 * Floods one client from two threads: send() writes batches of kBatch copies of message() until
 * its length has passed or a batch fails, then sets sendingDone, while read() counts each message
 * received. Once sending is done, read() stops when the replies match the messages sent or when
 * the deadline that finish() sets has passed. finish() joins the sender, then sets the deadline,
 * then joins the reader. The log helpers pad a log file with dot lines up to
 * common::kLogFileSizeLimit and cut a log's text after that padding.
 */
#include "support/junk_flood.h"

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_stream.h"

namespace brisel::test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Messages written to the socket at once.
constexpr std::size_t kBatch = 16;

// A line of a log fill, without its line end.
constexpr std::string_view kFillLine =
    "...................................................................................................";

}  // namespace

const std::string& JunkFlood::message() {
    // Built once, on the first call: 10 bytes of prefix, 4000 'y' and 2 bytes of suffix give 4012
    // bytes.
    static const std::string text = R"({"junk": ")" + std::string(4000, 'y') + R"("})";
    return text;
}

JunkFlood::JunkFlood(WebSocketTestClient& floodedClient, std::chrono::milliseconds length)
    : client(floodedClient) {
    // A service that takes nothing for this long fails the flood instead of holding it.
    client.setSendTimeout(std::chrono::seconds(10));
    reader = std::thread([this] { read(); });
    sender = std::thread([this, length] { send(length); });
}

JunkFlood::~JunkFlood() {
    (void)finish(std::chrono::milliseconds(0));
}

void JunkFlood::send(std::chrono::milliseconds length) {
    const std::vector<std::string> batch(kBatch, message());
    const auto end = Clock::now() + length;
    while (Clock::now() < end) {
        if (!client.sendMessages(batch)) {
            sendFailed = true;
            break;
        }
        // Counted only after a whole batch is accepted, so the messages of a failed batch are
        // never counted.
        messagesSent += kBatch;
    }
    sendingDone = true;
}

void JunkFlood::read() {
    for (;;) {
        if (sendingDone.load()) {
            // A deadline of 0 means finish() has not set one yet; until then, the reader stops
            // only once every reply has been read.
            const auto deadline = readDeadlineTicks.load();
            if (repliesRead.load() >= messagesSent.load() ||
                (deadline != 0 && Clock::now().time_since_epoch().count() >= deadline)) {
                return;
            }
        }
        // The 100 ms timeout makes the loop check its stop conditions again.
        if (client.receive(std::chrono::milliseconds(100))) {
            ++repliesRead;
        }
    }
}

JunkFloodFigures JunkFlood::finish(std::chrono::milliseconds replyWait) {
    if (sender.joinable()) {
        sender.join();
    }
    // Set once: the reader stops at the first deadline it was given.
    std::int64_t unset = 0;
    // Only a value of 0 is replaced, so the destructor's later call with a wait of 0 cannot
    // shorten the deadline that finish() set.
    readDeadlineTicks.compare_exchange_strong(unset, (Clock::now() + replyWait).time_since_epoch().count());
    if (reader.joinable()) {
        reader.join();
    }
    JunkFloodFigures figures;
    figures.messagesSent = messagesSent.load();
    figures.bytesSent = figures.messagesSent * message().size();
    figures.replies = repliesRead.load();
    figures.sendFailed = sendFailed.load();
    return figures;
}

void fillLogFileToItsLimit(const std::filesystem::path& file) {
    const std::uintmax_t lineBytes = kFillLine.size() + 1;
    const std::uintmax_t left = common::kLogFileSizeLimit - std::filesystem::file_size(file);
    std::ofstream log(file, std::ios::binary | std::ios::app);
    if (left % lineBytes != 0) {
        // Writes the remainder first as one shorter line: with left 250 and lineBytes 100, this
        // writes 49 dots plus a newline, then the loop writes 2 full lines, 250 bytes in all.
        log << kFillLine.substr(0, left % lineBytes - 1) << '\n';
    }
    for (std::uintmax_t line = 0; line < left / lineBytes; ++line) {
        log << kFillLine << '\n';
    }
}

std::string afterLogFill(std::string log) {
    // Finds the last full fill line; erasing through its newline keeps only what was logged after
    // it.
    const auto fill = log.rfind(std::string(kFillLine) + "\n");
    if (fill != std::string::npos) {
        log.erase(0, fill + kFillLine.size() + 1);
    }
    return log;
}

}  // namespace brisel::test_support
