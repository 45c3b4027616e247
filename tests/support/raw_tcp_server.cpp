#include "support/raw_tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "common/ascii.h"

namespace brisel::test {

namespace {

using namespace std::chrono_literals;

// No test waits longer than this for a client's bytes.
constexpr auto kReadBound = 20s;
// Every wait is cut into poll slices of this length, so each loop sees stopping soon after the
// destructor sets it, which keeps the join short.
constexpr int kPollSliceMilliseconds = 50;

// Owns one descriptor.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int value) : value_(value) {}
    // Moving leaves -1 in the source, so only the new owner closes the descriptor.
    Descriptor(Descriptor&& other) noexcept : value_(std::exchange(other.value_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        // Without this guard, a self-move would close the descriptor it is about to keep.
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return value_; }
    // Gives up ownership; the caller closes the descriptor.
    int release() { return std::exchange(value_, -1); }
    void reset() {
        if (value_ >= 0) {
            ::close(value_);
            value_ = -1;
        }
    }

  private:
    int value_ = -1;
};

// Binding to port 0 lets the system pick a free port, which getsockname then reads back. Any
// failing step throws, and the Descriptor closes the socket on the way out.
std::pair<Descriptor, int> bindLoopback() {
    Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (socket.get() < 0 || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot bind a loopback port");
    }
    return {std::move(socket), ntohs(address.sin_port)};
}

// The value of Content-Length in a request header, 0 when there is none.
std::size_t contentLength(std::string_view header) {
    // Lowercasing makes the field name match in any case. Requiring the CRLF before it skips the
    // request line. For a line "Content-Length: 12", the spaces after the colon are skipped and 12
    // is returned.
    const std::string lower = common::asciiLower(header);
    const std::size_t field = lower.find("\r\ncontent-length:");
    if (field == std::string::npos) {
        return 0;
    }
    std::size_t begin = field + std::string_view("\r\ncontent-length:").size();
    while (begin < lower.size() && lower[begin] == ' ') {
        ++begin;
    }
    std::size_t value = 0;
    // from_chars stops at the first non-digit and leaves value at 0 when no digit follows, so a
    // malformed length reads as 0.
    std::from_chars(lower.data() + begin, lower.data() + lower.size(), value);
    return value;
}

}  // namespace

// Lives on the heap behind state_, so the raw pointer the serving thread holds stays valid for the
// server's whole life.
struct RawTcpServer::State {
    std::vector<RawExchange> script;
    Descriptor listener;
    int port = 0;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::vector<std::string> received;        // guarded by mutex
    std::vector<Descriptor> openConnections;  // only the server thread touches it
    std::atomic<std::size_t> openCount{0};    // the size of openConnections
    std::thread thread;

    // Waits until `descriptor` is readable; false when stopping or past the deadline.
    bool waitReadable(int descriptor, std::chrono::steady_clock::time_point deadline) const {
        while (!stopping.load() && std::chrono::steady_clock::now() < deadline) {
            pollfd entry{descriptor, POLLIN, 0};
            const int ready = ::poll(&entry, 1, kPollSliceMilliseconds);
            if (ready > 0) {
                return true;
            }
        }
        return false;
    }

    // wanted stays npos until the blank line ending the header arrives. Reading then stops at
    // wanted bytes, at end of stream or error, or after kReadBound. Whatever arrived is stored,
    // which can exceed wanted when the client sent more in one burst.
    void readRequest(int connection, std::size_t index, RawExchange::Reading reading) {
        const auto deadline = std::chrono::steady_clock::now() + kReadBound;
        std::string bytes;
        std::array<char, 65536> buffer{};
        std::size_t wanted = std::string::npos;
        while (bytes.size() < wanted && waitReadable(connection, deadline)) {
            const ssize_t count = ::recv(connection, buffer.data(), buffer.size(), 0);
            if (count <= 0) {
                break;
            }
            bytes.append(buffer.data(), static_cast<std::size_t>(count));
            const std::size_t headerEnd = bytes.find("\r\n\r\n");
            if (wanted == std::string::npos && headerEnd != std::string::npos) {
                // The 4 counts the CRLFCRLF itself: a header ending at offset 40 with
                // Content-Length 12 gives wanted 56 for wholeRequest, and 44 for headerOnly.
                wanted = headerEnd + 4;
                if (reading == RawExchange::Reading::wholeRequest) {
                    wanted += contentLength(std::string_view(bytes).substr(0, headerEnd));
                }
            }
        }
        const std::lock_guard lock(mutex);
        // The write is under the mutex because received() and connections() read the vector from
        // other threads. The slot was added by serve before the read.
        received[index] = std::move(bytes);
    }

    // Sends chunks of blanks until the client closes or the server stops.
    void streamBlankChunks(int connection) const {
        // The chunk-size line is the hexadecimal of 0x10000, which matches the blanks that follow,
        // so the client sees an endless chunked body that is still well formed.
        const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
        std::size_t offset = 0;
        while (!stopping.load()) {
            pollfd entry{connection, POLLOUT, 0};
            if (::poll(&entry, 1, kPollSliceMilliseconds) <= 0) {
                continue;
            }
            const ssize_t count =
                ::send(connection, chunk.data() + offset, chunk.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return;
            }
            if (count > 0) {
                // offset wraps at the chunk size, so a partial send resumes mid-chunk and the
                // chunk framing stays intact on the wire.
                offset = (offset + static_cast<std::size_t>(count)) % chunk.size();
            }
        }
    }

    // Waits a slice for the listener or the close of a held connection, and closes the held
    // connections whose client has closed (their unread bytes stay unread). True when a connection
    // waits to be accepted.
    bool waitForConnection() {
        // Entry 0 is the listener. Entry i, for i of 1 or more, watches openConnections[i-1] for
        // the client hanging up.
        std::vector<pollfd> entries{{listener.get(), POLLIN, 0}};
        for (const Descriptor& held : openConnections) {
            entries.push_back({held.get(), POLLRDHUP, 0});
        }
        if (::poll(entries.data(), entries.size(), kPollSliceMilliseconds) <= 0) {
            return false;
        }
        // Walking backwards keeps the lower indices valid while erasing. Index 0, the listener, is
        // never erased.
        for (std::size_t index = entries.size() - 1; index > 0; --index) {
            if ((entries[index].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                openConnections.erase(openConnections.begin() + static_cast<std::ptrdiff_t>(index - 1));
            }
        }
        openCount.store(openConnections.size());
        return (entries[0].revents & POLLIN) != 0;
    }

    void serve() {
        std::size_t index = 0;
        while (!stopping.load()) {
            if (!waitForConnection()) {
                continue;
            }
            // A failed accept goes to the next round without using up an exchange.
            Descriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.get() < 0) {
                continue;
            }
            // Past the end of the script the last exchange repeats: with three exchanges, the
            // fifth connection uses script[2].
            const RawExchange& exchange = script[std::min(index, script.size() - 1)];
            {
                const std::lock_guard lock(mutex);
                // The slot is added before reading, so connections() counts the connection at once
                // and readRequest can store into received[index].
                received.emplace_back();
            }
            readRequest(connection.get(), index, exchange.reading);
            std::size_t sent = 0;
            // Looping covers partial sends of long replies. A send error or closed peer abandons
            // the rest of the reply.
            while (sent < exchange.reply.size()) {
                const ssize_t count = ::send(connection.get(), exchange.reply.data() + sent,
                                             exchange.reply.size() - sent, MSG_NOSIGNAL);
                if (count <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(count);
            }
            // Streaming runs on the serving thread, so the next connection is not accepted until
            // this client closes or the server stops.
            if (exchange.ending == RawExchange::Ending::endlessBlankChunks) {
                streamBlankChunks(connection.get());
            }
            if (exchange.ending == RawExchange::Ending::stayOpen) {
                // Held connections move here. Any other connection closes when its Descriptor
                // leaves scope at the end of the round.
                openConnections.push_back(std::move(connection));
                openCount.store(openConnections.size());
            }
            ++index;
        }
    }
};

// An empty script would leave serve nothing to pick, hence the throw. The thread starts only after
// the listener and port are set.
RawTcpServer::RawTcpServer(std::vector<RawExchange> script) : state_(std::make_unique<State>()) {
    if (script.empty()) {
        throw std::invalid_argument("a raw server needs at least one exchange");
    }
    state_->script = std::move(script);
    auto [listener, port] = bindLoopback();
    if (::listen(listener.get(), 64) != 0) {
        throw std::runtime_error("cannot listen on a loopback port");
    }
    state_->listener = std::move(listener);
    state_->port = port;
    state_->thread = std::thread([state = state_.get()] { state->serve(); });
}

RawTcpServer::~RawTcpServer() {
    // Each loop of serve and its helpers checks stopping at least once per poll slice, so the join
    // returns soon. State's destruction then closes the listener and the held connections.
    state_->stopping.store(true);
    state_->thread.join();
}

int RawTcpServer::port() const {
    return state_->port;
}

std::string RawTcpServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(state_->port);
}

std::size_t RawTcpServer::connections() const {
    const std::lock_guard lock(state_->mutex);
    // received gets one entry per accepted connection, so its size is the count.
    return state_->received.size();
}

std::size_t RawTcpServer::openConnections() const {
    return state_->openCount.load();
}

std::vector<std::string> RawTcpServer::received() const {
    const std::lock_guard lock(state_->mutex);
    return state_->received;
}

// The socket stays bound but never listens, so connects are refused and the port stays taken while
// the object lives.
ClosedPort::ClosedPort() {
    auto [socket, port] = bindLoopback();
    descriptor_ = socket.release();
    port_ = port;
}

ClosedPort::~ClosedPort() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

std::string ClosedPort::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace brisel::test
