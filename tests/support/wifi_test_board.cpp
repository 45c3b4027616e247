/*
 * Gives tests a loopback TCP client that plays a WiFi board: connect opens the socket (optionally
 * bound to a chosen local address), and the other methods send, read or wait for the server to
 * close through a small poll helper with a deadline. Every wait is bounded by a timeout. Every
 * path that sees end of stream or a failed receive sets peerClosed, which closedByServer reports.
 * The object owns its descriptor alone: a move hands it over and leaves -1 behind, so only one
 * destructor closes it. ackPacket builds the framed acknowledgement a board returns for a firmware
 * packet.
 */
#include "support/wifi_test_board.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "device/wifi/crc16.h"

namespace brisel::test {

namespace {

// Waits until `fd` is ready for `events`; false once `deadline` has passed.
bool readyBefore(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    // Loops because poll can return 0 or -1 (for example on EINTR) before the deadline. The time
    // left is recomputed on each pass so retries never overrun the deadline.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // duration_cast truncates, so less than one millisecond left counts as passed. This also
        // stops a zero timeout from turning into a poll that returns at once, over and over.
        if (left.count() <= 0) {
            return false;
        }
        pollfd waitFor{fd, events, 0};
        if (::poll(&waitFor, 1, static_cast<int>(left.count())) > 0) {
            return true;
        }
    }
}

}  // namespace

std::optional<WifiTestBoard> WifiTestBoard::connect(std::uint16_t port, const std::string& fromAddress) {
    // SOCK_CLOEXEC keeps the descriptor out of any process the test suite starts.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    // Only the address is bound, with port 0, so the kernel still picks the local port.
    if (!fromAddress.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // inet_pton returns 1 only for a valid dotted IPv4 address. On any failure the socket is
        // closed before returning, so nothing leaks.
        if (::inet_pton(AF_INET, fromAddress.c_str(), &local.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return std::nullopt;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    // The only place a board is made. A failed connect never yields an object.
    return WifiTestBoard(fd);
}

WifiTestBoard::WifiTestBoard(int fd_) : fd(fd_) {}

// std::exchange leaves -1 in the source, so its destructor and close() do nothing.
WifiTestBoard::WifiTestBoard(WifiTestBoard&& other) noexcept
    : fd(std::exchange(other.fd, -1)), peerClosed(other.peerClosed) {}

WifiTestBoard& WifiTestBoard::operator=(WifiTestBoard&& other) noexcept {
    if (this != &other) {
        // Closes this board's own socket first; otherwise the descriptor it held would be lost.
        close();
        fd = std::exchange(other.fd, -1);
        peerClosed = other.peerClosed;
    }
    return *this;
}

WifiTestBoard::~WifiTestBoard() {
    close();
}

// An empty span returns true without calling send.
bool WifiTestBoard::send(std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE,
        // which would kill the test process. The loop finishes partial sends.
        const ssize_t result = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(result);
    }
    return true;
}

bool WifiTestBoard::send(std::string_view text) {
    return send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::size_t WifiTestBoard::flood(std::string_view pattern, std::chrono::milliseconds duration) {
    // The pattern repeated; each send starts where the last one left the pattern, so that it runs on
    // unbroken.
    std::string burst;
    // Two repeats beyond 64 KiB give room for a full send from any offset. For a 3-byte pattern
    // that is 21847 repeats, or 65541 bytes. Each send is 65538 bytes long, so from offset 2 it
    // ends at 65540, still inside the burst.
    for (std::size_t repeats = 64 * 1024 / pattern.size() + 2; repeats > 0; --repeats) {
        burst += pattern;
    }
    std::size_t sent = 0;
    std::size_t offset = 0;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (readyBefore(fd, POLLOUT, deadline)) {
        const ssize_t result =
            ::send(fd, burst.data() + offset, burst.size() - pattern.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            peerClosed = true;
            return sent;
        }
        sent += static_cast<std::size_t>(result);
        // Keeps the next send aligned with the pattern. For a 3-byte pattern, 65538 bytes sent
        // from offset 1 give (1 + 65538) % 3 = 1.
        offset = (offset + static_cast<std::size_t>(result)) % pattern.size();
    }
    return sent;
}

std::vector<std::uint8_t> WifiTestBoard::read(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> received;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (received.size() < count && readyBefore(fd, POLLIN, deadline)) {
        std::uint8_t chunk[4096];
        // Never asks for more than is still wanted, so no bytes beyond `count` are consumed from
        // the stream.
        const std::size_t wanted = std::min(sizeof chunk, count - received.size());
        const ssize_t result = ::recv(fd, chunk, wanted, 0);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        // A zero return is end of stream. A failed receive ends the read the same way.
        if (result <= 0) {
            peerClosed = true;
            break;
        }
        received.insert(received.end(), chunk, chunk + result);
    }
    return received;
}

std::vector<std::uint8_t> WifiTestBoard::readSome(std::size_t maxCount, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> received(maxCount);
    pollfd waitFor{fd, POLLIN, 0};
    // The zero check comes first, so a zero maxCount returns without polling.
    if (maxCount == 0 ||
        ::poll(&waitFor, 1, static_cast<int>(std::max<std::int64_t>(timeout.count(), 0))) <= 0) {
        return {};
    }
    const ssize_t result = ::recv(fd, received.data(), received.size(), 0);
    // EINTR and EAGAIN mean only that nothing was read this time; they do not mark the peer
    // closed.
    if (result == 0 || (result < 0 && errno != EINTR && errno != EAGAIN)) {
        peerClosed = true;
    }
    received.resize(result > 0 ? static_cast<std::size_t>(result) : 0);
    return received;
}

bool WifiTestBoard::waitForClose(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (readyBefore(fd, POLLIN, deadline)) {
        std::uint8_t chunk[4096];
        // Whatever data arrives is read and dropped. Only end of stream or a receive error ends
        // the wait with true.
        const ssize_t result = ::recv(fd, chunk, sizeof chunk, 0);
        if (result == 0 || (result < 0 && errno != EINTR && errno != EAGAIN)) {
            peerClosed = true;
            return true;
        }
    }
    return false;
}

bool WifiTestBoard::leave(std::chrono::milliseconds timeout) {
    // SHUT_WR sends FIN but leaves the read side open, so the server's own close can still be
    // seen. The checks run left to right and stop at the first failure.
    return fd >= 0 && ::shutdown(fd, SHUT_WR) == 0 && waitForClose(timeout);
}

void WifiTestBoard::close() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void WifiTestBoard::reset() {
    if (fd >= 0) {
        // SO_LINGER on with a zero timeout makes close() drop unsent data and send RST instead of
        // FIN.
        const linger abortive{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        close();
    }
}

std::vector<std::uint8_t> ackPacket(std::uint8_t acknowledgedProtocol, std::uint8_t response) {
    std::vector<std::uint8_t> packet{'#', '$', 1, 'a', 2, 0, acknowledgedProtocol, response};
    // The CRC covers the first eight bytes. It is appended low byte first, which gives the 10-byte
    // packet.
    const std::uint16_t crc = device::crc16(packet);
    packet.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    packet.push_back(static_cast<std::uint8_t>(crc >> 8));
    return packet;
}

}  // namespace brisel::test
