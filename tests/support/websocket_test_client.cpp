/*
 * Implements a blocking test client for the websocket endpoint over a raw TCP socket. connect
 * parses a numeric address, optionally binds, connects, writes a fixed opening handshake and reads
 * into the client's buffer until the header ends, keeping any bytes past it for later frames.
 * Outgoing frames are built by frameHeader and mask, always with one fixed masking key;
 * sendFrameStart streams a large payload in pieces, masking each at its payload offset. Incoming
 * bytes collect in buffer through fill, which receive parses into frames, skipping ping and pong,
 * joining fragments and recording a close code. Once peerClosed is set, every later fill that
 * needs more bytes fails.
 */
#include "support/websocket_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>

namespace brisel::test_support {
namespace {

// The masking key placed after every frame header; mask indexes it by payload offset modulo 4, so
// a payload masked in pieces matches the same payload masked whole.
constexpr std::array<unsigned char, 4> kMask = {0x37, 0xFA, 0x21, 0x3D};

// A parsed numeric address sized for either family: length is what bind and connect take, family
// is what the socket is created with.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

std::optional<SocketAddress> parseAddress(const std::string& host, std::uint16_t port) {
    SocketAddress address;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        address.length = sizeof(sockaddr_in);
        address.family = AF_INET;
        return address;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        address.length = sizeof(sockaddr_in6);
        address.family = AF_INET6;
        return address;
    }
    return std::nullopt;
}

// Clamps a deadline already passed to 0 so poll returns at once, since a negative timeout would
// make poll wait forever.
int remainingMilliseconds(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits until `deadline` for bytes on `fd` and reads at most `size` of them into `into`: their count,
// 0 once the peer has closed (or the read failed), none when nothing came in time.
std::optional<std::size_t> readSome(int fd, char* into, std::size_t size,
                                    std::chrono::steady_clock::time_point deadline) {
    // An interrupted poll or recv retries with only the time still left, so a signal neither ends
    // the wait early nor stretches it past the deadline.
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, remainingMilliseconds(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A poll error and a timeout both give none; only a readable socket reaches recv.
        if (ready <= 0) {
            return std::nullopt;
        }
        const ssize_t got = ::recv(fd, into, size, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A recv error is folded into 0, so callers treat a reset the same as an orderly end of
        // stream.
        return got <= 0 ? 0U : static_cast<std::size_t>(got);
    }
}

}  // namespace

tl::expected<WebSocketTestClient, std::string> WebSocketTestClient::connect(const std::string& host,
                                                                            std::uint16_t port,
                                                                            const std::string& bindAddress,
                                                                            const HandshakeFields& fields) {
    auto address = parseAddress(host, port);
    if (!address) {
        return tl::unexpected(std::string("not an address: ") + host);
    }
    const int socketFd = ::socket(address->family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) {
        return tl::unexpected(std::string("socket: ") + std::strerror(errno));
    }
    // Wrapping the descriptor now means every failure return below closes it through the
    // destructor.
    WebSocketTestClient client(socketFd);
    // Disables Nagle's algorithm so short frames go out at once; the setsockopt result is not
    // checked.
    const int one = 1;
    ::setsockopt(socketFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // An empty bindAddress leaves the source address to the kernel; port 0 lets the kernel pick
    // the local port.
    if (!bindAddress.empty()) {
        auto local = parseAddress(bindAddress, 0);
        if (!local ||
            ::bind(socketFd, reinterpret_cast<const sockaddr*>(&local->storage), local->length) != 0) {
            return tl::unexpected(std::string("bind to ") + bindAddress + " failed");
        }
    }
    if (::connect(socketFd, reinterpret_cast<const sockaddr*>(&address->storage), address->length) != 0) {
        return tl::unexpected(std::string("connect: ") + std::strerror(errno));
    }
    // An IPv6 literal is bracketed in a Host field, as browsers send it.
    const std::string hostName = host.find(':') == std::string::npos ? host : "[" + host + "]";
    // A host given in fields replaces the default, and an empty one drops the Host line entirely;
    // with no override, host "::1" and port 8080 give "[::1]:8080".
    const std::string hostField = fields.host.value_or(hostName + ":" + std::to_string(port));
    const std::string request =
        "GET / HTTP/1.1\r\n" + (hostField.empty() ? "" : "Host: " + hostField + "\r\n") +
        (fields.origin ? "Origin: " + *fields.origin + "\r\n" : "") +
        "Upgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!client.sendAll(request)) {
        return tl::unexpected(std::string("sending the opening handshake failed"));
    }
    // The whole handshake reply must arrive within ten seconds of this point.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t headerEnd = std::string::npos;
    // Asks fill for one byte more than is buffered, so each pass reads whatever arrived and
    // searches again; bytes after the blank line, such as an early frame, stay in buffer for
    // receive.
    while ((headerEnd = client.buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!client.fill(client.buffer.size() + 1, deadline)) {
            // Only a close with nothing at all received is reported as kClosedWithoutReply; a
            // partial header, a timeout or a close after some bytes all count as no response.
            if (client.peerClosed && client.buffer.empty()) {
                return tl::unexpected(std::string(kClosedWithoutReply));
            }
            return tl::unexpected(std::string("no handshake response"));
        }
    }
    const std::string response = client.buffer.substr(0, headerEnd);
    client.buffer.erase(0, headerEnd + 4);
    // The status line must begin with 101 and the header must contain the fixed accept token that
    // goes with the fixed key sent; otherwise the whole reply header becomes the error.
    if (response.rfind("HTTP/1.1 101", 0) != 0 ||
        response.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") == std::string::npos) {
        return tl::unexpected("unexpected handshake response: " + response);
    }
    return client;
}

// Leaves the source with fd -1, so neither its destructor nor a later move closes the socket taken
// over here.
WebSocketTestClient::WebSocketTestClient(WebSocketTestClient&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      buffer(std::move(other.buffer)),
      peerClosed(other.peerClosed),
      receivedCloseCode(other.receivedCloseCode) {}

// Closes this object's own socket before taking the other's; the self-move check keeps
// self-assignment from closing the socket it still owns.
WebSocketTestClient& WebSocketTestClient::operator=(WebSocketTestClient&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = std::exchange(other.fd, -1);
        buffer = std::move(other.buffer);
        peerClosed = other.peerClosed;
        receivedCloseCode = other.receivedCloseCode;
    }
    return *this;
}

WebSocketTestClient::~WebSocketTestClient() {
    if (fd >= 0) {
        ::close(fd);
    }
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL makes writing to a closed peer
// return an error rather than raise SIGPIPE. A send blocked past a timeout from setSendTimeout
// fails here.
bool WebSocketTestClient::sendAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool WebSocketTestClient::sendFrame(Opcode opcode, std::string_view payload, bool final) {
    return sendAll(encodeFrame(opcode, payload, final));
}

// Encodes every frame first and writes them with one sendAll, so several messages can reach the
// server in a single read.
bool WebSocketTestClient::sendMessages(const std::vector<std::string>& texts) {
    std::string frames;
    for (const auto& text : texts) {
        frames += encodeFrame(Opcode::text, text, true);
    }
    return sendAll(frames);
}

// For a final text frame of 300 bytes the header is 0x81, then 0xFE (mask bit plus 126), then 0x01
// 0x2C, then the key. Lengths of 65536 and up use 127 followed by eight big-endian bytes. The mask
// bit is always set.
std::string WebSocketTestClient::frameHeader(Opcode opcode, std::uint64_t length, bool final) {
    std::string header;
    header.push_back(static_cast<char>((final ? 0x80U : 0x00U) | static_cast<unsigned>(opcode)));
    if (length < 126) {
        header.push_back(static_cast<char>(0x80U | length));
    } else if (length <= 0xFFFF) {
        header.push_back(static_cast<char>(0x80U | 126U));
        header.push_back(static_cast<char>((length >> 8U) & 0xFFU));
        header.push_back(static_cast<char>(length & 0xFFU));
    } else {
        header.push_back(static_cast<char>(0x80U | 127U));
        for (int shift = 56; shift >= 0; shift -= 8) {
            header.push_back(static_cast<char>((length >> static_cast<unsigned>(shift)) & 0xFFU));
        }
    }
    header.append(reinterpret_cast<const char*>(kMask.data()), kMask.size());
    return header;
}

// Builds an eight-byte key starting at position offset mod 4, so key byte i lines up with payload
// byte offset+i. Because 8 is a multiple of 4, the same word fits every eight-byte block; offset
// 262144 starts with kMask[0], just as offset 0 does.
void WebSocketTestClient::mask(std::string& bytes, std::uint64_t offset) {
    // Eight bytes at a time: a message of many megabytes is masked quickly under a sanitizer too.
    std::array<unsigned char, 8> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = kMask[(offset + i) % 4];
    }
    std::uint64_t keyWord = 0;
    std::memcpy(&keyWord, key.data(), key.size());
    std::size_t at = 0;
    // memcpy in and out avoids unaligned access, and byte order doesn't matter because key and
    // data are copied the same way.
    for (; at + sizeof keyWord <= bytes.size(); at += sizeof keyWord) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        word ^= keyWord;
        std::memcpy(bytes.data() + at, &word, sizeof word);
    }
    // The last zero to seven bytes index the key directly.
    for (; at < bytes.size(); ++at) {
        bytes[at] = static_cast<char>(static_cast<unsigned char>(bytes[at]) ^ kMask[(offset + at) % 4]);
    }
}

// Masks a copy at offset 0, because the frame's payload starts here.
std::string WebSocketTestClient::encodeFrame(Opcode opcode, std::string_view payload, bool final) {
    std::string body(payload);
    mask(body, 0);
    return frameHeader(opcode, payload.size(), final) + body;
}

// Splits the duration into whole seconds and leftover microseconds, so 1500 ms gives 1 s and
// 500000 microseconds; the setsockopt result is ignored.
void WebSocketTestClient::setSendTimeout(std::chrono::milliseconds timeout) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    timeval value{};
    value.tv_sec = static_cast<time_t>(seconds.count());
    value.tv_usec = static_cast<suseconds_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds).count());
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value));
}

// Each 256 KiB piece is masked at its own payload offset, so the bytes sent match one whole masked
// payload. The send loop is written out here instead of using sendAll, so a partial send still
// counts its accepted bytes before the next failure returns. A header that fails to send returns
// 0.
std::size_t WebSocketTestClient::sendFrameStart(Opcode opcode, std::string_view payload,
                                                std::uint64_t announcedLength, bool final) {
    if (!sendAll(frameHeader(opcode, announcedLength, final))) {
        return 0;
    }
    constexpr std::size_t kPiece = 256U * 1024U;
    std::size_t taken = 0;
    while (taken < payload.size()) {
        std::string piece(payload.substr(taken, kPiece));
        mask(piece, taken);
        std::string_view left(piece);
        while (!left.empty()) {
            const ssize_t sent = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            // A zero send or any error other than EINTR, including a send timeout, ends the frame
            // with the count so far.
            if (sent <= 0) {
                return taken;
            }
            left.remove_prefix(static_cast<std::size_t>(sent));
            taken += static_cast<std::size_t>(sent);
        }
    }
    return taken;
}

// An empty list sends nothing and returns true; a single piece becomes one final text frame.
bool WebSocketTestClient::sendFragmentedText(const std::vector<std::string>& pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Opcode opcode = i == 0 ? Opcode::text : Opcode::continuation;
        if (!sendFrame(opcode, pieces[i], i + 1 == pieces.size())) {
            return false;
        }
    }
    return true;
}

// Because chunk is thread_local, clients read on different threads each get their own scratch
// array; only the first got bytes of it are appended.
bool WebSocketTestClient::fill(std::size_t count, std::chrono::steady_clock::time_point deadline) {
    // Not cleared for each call: a reply burst calls this for every few replies.
    thread_local std::array<char, 65536> chunk;
    // Returns true without reading when enough is already buffered; once peerClosed is set, any
    // request for more fails at once.
    while (buffer.size() < count) {
        if (peerClosed) {
            return false;
        }
        const auto got = readSome(fd, chunk.data(), chunk.size(), deadline);
        if (!got) {
            return false;
        }
        if (*got == 0) {
            peerClosed = true;
            return false;
        }
        buffer.append(chunk.data(), *got);
    }
    return true;
}

// Parses frames from the front of buffer: two header bytes, then 2 or 8 extended length bytes when
// the 7-bit length is 126 or 127, then the payload, used unmasked. Bytes 0x81 0x7E 0x01 0x00 give
// a final text frame of 256 bytes after a 4-byte header.
std::optional<ReceivedMessage> WebSocketTestClient::receive(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    ReceivedMessage message;
    bool started = false;
    while (true) {
        if (!fill(2, deadline)) {
            return std::nullopt;
        }
        const auto first = static_cast<unsigned char>(buffer[0]);
        const auto second = static_cast<unsigned char>(buffer[1]);
        std::size_t headerLength = 2;
        std::uint64_t length = second & 0x7FU;
        if (length == 126) {
            headerLength = 4;
        } else if (length == 127) {
            headerLength = 10;
        }
        if (!fill(headerLength, deadline)) {
            return std::nullopt;
        }
        if (headerLength > 2) {
            length = 0;
            for (std::size_t i = 2; i < headerLength; ++i) {
                length = (length << 8U) | static_cast<unsigned char>(buffer[i]);
            }
        }
        // Every fill shares one deadline, so the whole message, all fragments included, must
        // arrive within timeout.
        if (!fill(headerLength + length, deadline)) {
            return std::nullopt;
        }
        const auto opcode = static_cast<Opcode>(first & 0x0FU);
        const bool final = (first & 0x80U) != 0;
        std::string payload = buffer.substr(headerLength, length);
        buffer.erase(0, headerLength + length);
        // A close frame ends receive with none, even in mid-message; its code is read big-endian
        // from the first two bytes, and a shorter payload records no code.
        if (opcode == Opcode::close) {
            if (payload.size() >= 2) {
                receivedCloseCode = static_cast<std::uint16_t>(
                    (static_cast<unsigned char>(payload[0]) << 8U) | static_cast<unsigned char>(payload[1]));
            }
            peerClosed = true;
            return std::nullopt;
        }
        // Control frames between fragments are dropped without any pong reply, and they neither
        // end nor reset the message being joined.
        if (opcode == Opcode::ping || opcode == Opcode::pong) {
            continue;
        }
        // The opcode is taken from the first data frame; continuation frames only add payload.
        if (!started) {
            message.opcode = opcode;
            started = true;
        }
        message.payload += payload;
        if (final) {
            return message;
        }
    }
}

// Keeps calling receive with the time left, discarding data messages, until a close frame or end
// of stream sets peerClosed. A receive that times out leaves the deadline check to end the loop.
bool WebSocketTestClient::waitForClose(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!peerClosed) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        receive(std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      std::chrono::steady_clock::now()));
    }
    return true;
}

// Reads and drops raw bytes without parsing frames, so a close frame alone does not end the wait.
// Only end of stream or a read error, which readSome reports as 0, returns true.
bool WebSocketTestClient::waitForEnd(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<char, 65536> discarded{};
    for (;;) {
        const auto got = readSome(fd, discarded.data(), discarded.size(), deadline);
        if (!got) {
            return false;
        }
        if (*got == 0) {
            peerClosed = true;
            return true;
        }
    }
}

// Does nothing on a moved-from client. Otherwise it sends a close frame with a two-byte status
// code, then shuts down writing, so the server sees end of stream while replies can still be read.
void WebSocketTestClient::close() {
    if (fd < 0) {
        return;
    }
    sendFrame(Opcode::close, std::string("\x03\xE8", 2));
    ::shutdown(fd, SHUT_WR);
}

}  // namespace brisel::test_support
