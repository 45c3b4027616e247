// A page that floods its connection with messages that are no request: about 4 KiB each
// ({"junk": "yyyy..."}), sent as fast as the socket takes them, while a thread of the flood reads the
// replies (one error reply each), so that the service's writes never hold its reads back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "support/websocket_test_client.h"

namespace brisel::test_support {

struct JunkFloodFigures {
    std::uint64_t messagesSent = 0;
    std::uint64_t bytesSent = 0;  // the messages' text, without the frames' headers
    std::uint64_t replies = 0;
    bool sendFailed = false;  // the socket refused a batch (the service closed, or took nothing for 10 s)
};

class JunkFlood {
  public:
    // The text of each junk message.
    static const std::string& message();

    // Starts flooding `client` for `length`. The client must outlive the flood and is used by it only
    // until finish() returns.
    JunkFlood(WebSocketTestClient& client, std::chrono::milliseconds length);
    // Joins the flood's threads; their figures are lost.
    ~JunkFlood();
    JunkFlood(const JunkFlood&) = delete;
    JunkFlood& operator=(const JunkFlood&) = delete;

    // The replies read so far. Any thread.
    std::uint64_t replies() const { return repliesRead.load(); }
    // Waits until the flood has sent for its length and then, at most `replyWait` longer, until every
    // message sent has its reply.
    JunkFloodFigures finish(std::chrono::milliseconds replyWait);

  private:
    void send(std::chrono::milliseconds length);
    void read();

    WebSocketTestClient& client;
    std::atomic<std::uint64_t> messagesSent{0};
    std::atomic<std::uint64_t> repliesRead{0};
    std::atomic<bool> sendingDone{false};
    std::atomic<bool> sendFailed{false};
    std::atomic<std::int64_t> readDeadlineTicks{0};  // steady clock; 0 until sending is done
    std::thread sender;
    std::thread reader;
};

// Appends lines of dots to the service's log `file` until it is at its size limit: the next line logged
// trims it.
void fillLogFileToItsLimit(const std::filesystem::path& file);
// What `log` holds after the last line of such a fill; all of it when it has none.
std::string afterLogFill(std::string log);

}  // namespace brisel::test_support
