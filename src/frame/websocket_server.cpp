/*
 * Runs the libwebsockets service on a thread of its own, serving browsers on the loopback
 * addresses only. Every library event reaches `handle` through the protocol callback, which finds
 * the server through the context's user pointer. `handle` admits or refuses handshakes, creates a
 * WebSocket per established connection, passes received fragments on, drives queued writes on
 * writable callbacks and closes connections. `openConnections`, guarded by `connectionsMutex`, is
 * the state shared with other threads, which read it through `getWS` and `connections`. `start`
 * returns once the listeners are bound or have failed; `stop` ends the loop and joins the thread.
 */
#include "frame/websocket_server.h"

#include <libwebsockets.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "common/logger.h"
#include "common/running_process_manager.h"
#include "frame/peer_address.h"
#include "frame/service_thread_log.h"
#include "frame/websocket_limits.h"
#include "frame/write_wakeup.h"

namespace brisel::frame {

// The protocol callback of the library, bound to the server that created the context.
struct LibraryCallbacks {
    static int websocketCallback(lws* wsi, lws_callback_reasons reason, void* /*user*/, void* in,
                                 std::size_t len) {
        // The user pointer is the `this` that `serviceLoop` puts in `info.user` before it creates
        // the context.
        auto* server = static_cast<WebSocketServer*>(lws_context_user(lws_get_context(wsi)));
        if (server == nullptr) {
            return 0;
        }
        // Nothing may unwind through the library: a failure here (out of memory in a handler) costs
        // this connection only.
        try {
            return server->handle(wsi, static_cast<int>(reason), in, len);
        } catch (const std::exception& failure) {
            common::logger().critical(std::string("Websocket event failed: ") + failure.what() +
                                      "; the connection is closed. Reload the web application.");
        } catch (...) {
            common::logger().critical(
                "Websocket event failed; the connection is closed. Reload the web application.");
        }
        // A non-zero return tells the library to close this connection, so a failed event ends
        // that connection alone.
        return -1;
    }
};

namespace {

constexpr std::size_t kPerSessionDataSize = 8;
// A message longer than the receive buffer arrives in several fragments, which
// `WebSocket::received` joins up to kMaxIncomingMessageBytes.
constexpr std::size_t kReceiveBufferSize = 900000;
constexpr std::size_t kTransmitPacketSize = 900000;
// Each `lws_service` pass waits at most this long, so the loop checks `stopRequested` again soon
// even without a wake.
constexpr int kServiceTimeoutMilliseconds = 10;
constexpr std::size_t kPeerAddressBufferSize = 1024;
// Creating the context binds a socket; it never takes long.
constexpr std::chrono::seconds kStartWaitLimit{30};

// A browser that names no sub-protocol is served by the first entry; the table ends at the entry
// without a callback.
const std::array<lws_protocols, 3> kProtocols = {{
    {"http-only", LibraryCallbacks::websocketCallback, kPerSessionDataSize, kReceiveBufferSize, 0, nullptr,
     kTransmitPacketSize},
    {"", LibraryCallbacks::websocketCallback, kPerSessionDataSize, kReceiveBufferSize, 0, nullptr,
     kTransmitPacketSize},
    {"", nullptr, kPerSessionDataSize, kReceiveBufferSize, 0, nullptr, kTransmitPacketSize},
}};

// Whether other threads see a connection: a served peer whose connection is established.
bool isListed(const WebSocket& connection) {
    // Refused peers, and connections still connecting or already disconnecting, stay hidden from
    // `getWS` and `connections`.
    return connection.admission() == PeerAdmission::served && connection.state() == WebSocketState::connected;
}

// The peer of `wsi` as the library reports it, IPv4-mapped addresses written as IPv4.
std::string peerAddressOf(lws* wsi) {
    std::array<char, kPeerAddressBufferSize> reported{};
    const char* peerText = lws_get_peer_simple(wsi, reported.data(), reported.size());
    // A peer the library cannot report becomes an empty string before normalisation.
    return normalisedPeerAddress(peerText != nullptr ? std::string_view(peerText) : std::string_view());
}

// The value of the request header `token` of `wsi`, or none when the request has no such header.
std::optional<std::string> headerValue(lws* wsi, lws_token_indexes token) {
    const int length = lws_hdr_total_length(wsi, token);
    // A missing header and an empty one both give none.
    if (length <= 0) {
        return std::nullopt;
    }
    // One byte more than the header for the terminator that `lws_hdr_copy` writes; for example, a
    // Host of "localhost:8080" (14 bytes) gets a 15-byte buffer and is then trimmed back to the 14
    // copied.
    std::string value(static_cast<std::size_t>(length) + 1, '\0');
    const int copied = lws_hdr_copy(wsi, value.data(), length + 1, token);
    if (copied < 0) {
        return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(copied));
    return value;
}

// Only browsers on this machine are served, so the websocket listens on the loopback addresses alone:
// 127.0.0.1 and ::1, both, since a browser may reach "localhost" over either. Creates one vhost per
// address on `port` (0: a free port, the same for both) and returns the port bound, or none when
// 127.0.0.1 cannot be had. Without ::1 (IPv6 switched off, or another program holds the port there)
// the service goes on with 127.0.0.1 and says so in the log.
std::optional<std::uint16_t> listenOnLoopback(lws_context* context, std::uint16_t port) {
    // The one creation info serves both vhosts; the second overwrites port, interface, name and
    // options.
    lws_context_creation_info vhost{};
    vhost.protocols = kProtocols.data();
    vhost.port = port;
    vhost.iface = "127.0.0.1";
    vhost.vhost_name = "loopback-ipv4";
    // The IPv4 listener takes no IPv6 socket, and failing to bind fails the vhost instead of
    // leaving it without a listener.
    vhost.options = LWS_SERVER_OPTION_FAIL_UPON_UNABLE_TO_BIND | LWS_SERVER_OPTION_DISABLE_IPV6;
    lws_vhost* ipv4 = lws_create_vhost(context, &vhost);
    if (ipv4 == nullptr) {
        return std::nullopt;
    }
    // With port 0 the library picks a free port; reading it back here is what gives ::1 the same
    // port.
    const auto bound = static_cast<std::uint16_t>(lws_get_vhost_listen_port(ipv4));
    vhost.port = bound;
    vhost.iface = "::1";
    vhost.vhost_name = "loopback-ipv6";
    vhost.options = LWS_SERVER_OPTION_FAIL_UPON_UNABLE_TO_BIND | LWS_SERVER_OPTION_IPV6_V6ONLY_MODIFY |
                    LWS_SERVER_OPTION_IPV6_V6ONLY_VALUE;
    if (lws_create_vhost(context, &vhost) == nullptr) {
        const std::string portText = std::to_string(bound);
        common::logger().warning("The websocket server listens on 127.0.0.1:" + portText +
                                 " only; it cannot listen on [::1]:" + portText +
                                 " (IPv6 is switched off, or another program holds that port). A browser "
                                 "that reaches localhost over IPv6 does not find Brisel: quit the program "
                                 "on that port, or switch IPv6 on for the loopback interface.");
    }
    return bound;
}

// The line of `count` handshakes refused, and not logged, while every place was taken.
void logRefusedForTooMany(std::uint64_t count) {
    // A count of zero logs nothing.
    if (count != 0) {
        common::logger().notice(std::to_string(count) + " more handshakes were refused because " +
                                std::to_string(kMaxServedConnections) + " connections were open");
    }
}

}  // namespace

std::string describe(ServerStartError error) {
    switch (error) {
        case ServerStartError::alreadyStarted:
            return "the websocket server is already running";
        case ServerStartError::contextCreationFailed:
            return "Failed to create websocket context!";
    }
    // Reached only for a value outside the two named errors.
    return "unknown websocket server error";
}

// The one wakeup is shared with every connection that `establish` creates.
WebSocketServer::WebSocketServer(ConnectHandler handler, HandshakeCheck check)
    : connectHandler(std::move(handler)),
      handshakeCheck(std::move(check)),
      wakeup(std::make_shared<WriteWakeup>()) {}

WebSocketServer::~WebSocketServer() {
    stop();
}

tl::expected<std::uint16_t, ServerStartError> WebSocketServer::start(std::uint16_t port) {
    // A second `start` while the thread runs is refused; after a failed start the thread has been
    // joined, so start may be tried again.
    if (serviceThread.joinable()) {
        return tl::unexpected(ServerStartError::alreadyStarted);
    }
    stopRequested.store(false);
    std::promise<tl::expected<std::uint16_t, ServerStartError>> started;
    auto result = started.get_future();
    // The promise moves into the thread, and `serviceLoop` sets it on its success and failure
    // paths alike.
    serviceThread = std::thread([this, port, promise = std::move(started)]() mutable {
        pthread_setname_np(pthread_self(), "WebSocketLoop");
        try {
            serviceLoop(port, std::move(promise));
        } catch (const std::exception& failure) {
            common::logger().critical(std::string("The websocket thread failed: ") + failure.what() +
                                      "; restart Brisel.");
        } catch (...) {
            common::logger().critical("The websocket thread failed; restart Brisel.");
        }
    });
    // If the listeners are not reported within kStartWaitLimit, the thread is stopped and joined
    // and the start counts as a context failure.
    if (result.wait_for(kStartWaitLimit) != std::future_status::ready) {
        common::logger().critical("The websocket server did not start within 30 s");
        stop();
        return tl::unexpected(ServerStartError::contextCreationFailed);
    }
    auto outcome = result.get();
    if (!outcome) {
        // On failure `serviceLoop` has already returned, so this join does not block; on success
        // the thread keeps serving until `stop`.
        serviceThread.join();
    }
    return outcome;
}

void WebSocketServer::stop() {
    // Without a running thread (never started, already stopped, start failed) nothing happens; the
    // destructor relies on this.
    if (!serviceThread.joinable()) {
        return;
    }
    // Set before the wake, so the pass that the wake cuts short sees it.
    stopRequested.store(true);
    wakeup->wake();
    serviceThread.join();
}

std::shared_ptr<WebSocket> WebSocketServer::getWS() const {
    std::lock_guard lock(connectionsMutex);
    for (const auto& connection : openConnections) {
        // The first listed connection in the order they were established, or null when none is
        // listed.
        if (isListed(*connection)) {
            return connection;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<WebSocket>> WebSocketServer::connections() const {
    std::lock_guard lock(connectionsMutex);
    // A copy, so callers use the connections without holding the lock.
    std::vector<std::shared_ptr<WebSocket>> served;
    for (const auto& connection : openConnections) {
        if (isListed(*connection)) {
            served.push_back(connection);
        }
    }
    return served;
}

void WebSocketServer::serviceLoop(std::uint16_t port,
                                  std::promise<tl::expected<std::uint16_t, ServerStartError>> started) {
    lws_context_creation_info info{};
    // No default vhost: the only listeners are the two that `listenOnLoopback` creates.
    info.options = LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
    // -1 for gid and uid: the process keeps its own group and user.
    info.gid = -1;
    info.uid = -1;
    info.user = this;
    lws_context* context = lws_create_context(&info);
    const auto bound = context != nullptr ? listenOnLoopback(context, port) : std::nullopt;
    if (!bound) {
        if (context != nullptr) {
            lws_context_destroy(context);
        }
        started.set_value(tl::unexpected(ServerStartError::contextCreationFailed));
        return;
    }
    // Attached and the port stored before the promise is set, so that once `start` returns other
    // threads can wake the loop and handshakes can be checked against the port.
    wakeup->attach(context);
    listeningPort = *bound;
    started.set_value(listeningPort);

    {
        // Lines logged on this thread reach the log after the replies of their pass.
        ServiceThreadLog log(context);
        while (!stopRequested.load()) {
            lws_service(context, kServiceTimeoutMilliseconds);
            log.passEnded(wakeup->takeFramesQueuedOnServiceThread());
        }
    }

    // The wakeup lets go of the context before the context is destroyed.
    wakeup->detach();
    lws_context_destroy(context);
    // A copy is taken because `closeConnection` locks `connectionsMutex` and erases from the list
    // itself.
    std::vector<std::shared_ptr<WebSocket>> remaining;
    {
        std::lock_guard lock(connectionsMutex);
        remaining = openConnections;
    }
    for (const auto& connection : remaining) {
        // Connections that the destroyed context did not close end here: senders released, close
        // callbacks run on this thread.
        closeConnection(connection);
    }
}

int WebSocketServer::handle(lws* wsi, int reason, void* in, std::size_t len) {
    switch (reason) {
        // A refused handshake is recorded in `refusedHandshakes` so that its later close logs
        // nothing more.
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            // Non-zero closes the connection without answering the handshake.
            return admitHandshake(wsi) ? 0 : -1;
        case LWS_CALLBACK_WSI_DESTROY:
            // The handle goes away; erasing it keeps a later connection whose handle has the same
            // address from being taken for a refused one.
            refusedHandshakes.erase(wsi);
            return 0;
        case LWS_CALLBACK_ESTABLISHED:
            establish(wsi);
            return 0;
        case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
            common::logger().warning("libwebsocket unknown reason: " + std::to_string(reason));
            return 0;
        case LWS_CALLBACK_CLOSED: {
            // A refused handshake was never a connection: its one line is the refusal.
            if (refusedHandshakes.erase(wsi) != 0) {
                return 0;
            }
            common::logger().info("Connection closed");
            if (auto connection = findConnection(wsi)) {
                if (connection->admission() == PeerAdmission::served) {
                    // Only a served peer may have started an external tool, so only its process is
                    // ended.
                    common::RunningProcessManager::shared().endProcessOf(connection);
                }
                closeConnection(connection);
            }
            return 0;
        }
        case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE: {
            // The connection is closed at once; the LWS_CALLBACK_CLOSED that follows no longer
            // finds it, so its process is ended and its callbacks run only once.
            if (auto connection = findConnection(wsi)) {
                if (connection->admission() == PeerAdmission::served) {
                    common::RunningProcessManager::shared().endProcessOf(connection);
                }
                closeConnection(connection);
            }
            return 0;
        }
        case LWS_CALLBACK_RECEIVE: {
            auto connection = findConnection(wsi);
            if (in == nullptr || !connection) {
                return 0;
            }
            const auto outcome =
                connection->received(in, len, lws_is_final_fragment(wsi) != 0, lws_frame_is_binary(wsi) != 0);
            // The oversized message is already discarded; the close reason tells the peer code
            // 1009.
            if (outcome == WebSocket::ReceiveOutcome::closeMessageTooBig) {
                // The library still waits a while for the peer to answer the close; the connection's
                // place and its work end now.
                lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, nullptr, 0);
                common::RunningProcessManager::shared().endProcessOf(connection);
                closeConnection(connection);
                return -1;
            }
            return 0;
        }
        case LWS_CALLBACK_SERVER_WRITEABLE: {
            auto connection = findConnection(wsi);
            if (!connection) {
                return 0;
            }
            // The state set by `disconnect`: returning non-zero here is how the library is made to
            // close the connection.
            if (connection->state() == WebSocketState::disconnecting) {
                return -1;
            }
            return connection->writeNextFrame() == WebSocket::WriteOutcome::closeConnection ? -1 : 0;
        }
        // The timer that `writeNextFrame` sets while the send pipe is choked; it turns into a
        // writable request that checks the pipe again.
        case LWS_CALLBACK_TIMER: {
            if (findConnection(wsi)) {
                lws_callback_on_writable(wsi);
            }
            return 0;
        }
        // Raised when another thread cancels the library's wait; each connection marked for
        // writing runs its resume tasks first, so reading is enabled again, and then asks for a
        // writable callback if frames wait.
        case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
            for (const auto& connection : wakeup->takeMarked()) {
                connection->runResumeTasks();
                connection->requestWritableIfPending();
            }
            return 0;
        default:
            return 0;
    }
}

bool WebSocketServer::admitHandshake(lws* wsi) {
    const auto host = headerValue(wsi, WSI_TOKEN_HOST);
    const auto origin = headerValue(wsi, WSI_TOKEN_ORIGIN);
    // The handshake check runs first; the connection limit only applies to a handshake that it
    // accepts.
    auto refusal = handshakeCheck.refusal(host, origin, listeningPort);
    bool logged = true;
    if (!refusal) {
        std::size_t open = 0;
        {
            std::lock_guard lock(connectionsMutex);
            // All listed entries count, including refused peers and connections still closing:
            // with 16 entries a 17th handshake is refused.
            open = openConnections.size();
        }
        if (open < kMaxServedConnections) {
            // Before a handshake is admitted, the refusals that were counted but not logged get
            // their one line.
            logRefusedForTooMany(refusedForTooMany.takeLeftOut());
            // Erased in case a handle at this address was refused before.
            refusedHandshakes.erase(wsi);
            return true;
        }
        // A page that opens connection after connection gets one line an interval, not one a try.
        const auto decision = refusedForTooMany.take(std::chrono::steady_clock::now());
        logRefusedForTooMany(decision.leftOutBefore);
        // Within the log interval a refusal for too many connections is counted, not logged.
        logged = decision.logged;
        refusal = std::to_string(kMaxServedConnections) +
                  " browser connections are open already; close the tabs of the web application that you "
                  "do not use";
    }
    refusedHandshakes.insert(wsi);
    if (logged) {
        common::logger().notice("Host " + peerAddressOf(wsi) +
                                " attempted to connect, dropping connection: " + *refusal);
    }
    return false;
}

void WebSocketServer::establish(lws* wsi) {
    std::string peer = peerAddressOf(wsi);
    const PeerAdmission admission = admissionOf(peer);
    // The connection starts `connecting`, so it is not listed until `markEstablished`.
    auto connection = std::make_shared<WebSocket>(wsi, std::move(peer), admission, wakeup);
    {
        std::lock_guard lock(connectionsMutex);
        // Listed before the connect handler runs, so that `findConnection` finds it for events the
        // handler causes.
        openConnections.push_back(connection);
    }
    if (connectHandler) {
        connectHandler(connection);
    }
    common::logger().info("Socket connection established");
    // Last, so that the handlers installed by the connect handler are in place when the open
    // handler runs.
    connection->markEstablished();
}

std::shared_ptr<WebSocket> WebSocketServer::findConnection(lws* wsi) const {
    std::lock_guard lock(connectionsMutex);
    // Searched from the newest entry, so that when two entries share a handle address the most
    // recent connection wins.
    const auto found = std::find_if(openConnections.rbegin(), openConnections.rend(),
                                    [wsi](const auto& connection) { return connection->handle() == wsi; });
    return found == openConnections.rend() ? nullptr : *found;
}

void WebSocketServer::closeConnection(const std::shared_ptr<WebSocket>& connection) {
    {
        std::lock_guard lock(connectionsMutex);
        // A connection already removed (a second close of the same one) is simply not found here.
        const auto found = std::find(openConnections.begin(), openConnections.end(), connection);
        if (found != openConnections.end()) {
            openConnections.erase(found);
        }
    }
    // Called outside the lock, so close callbacks may call `getWS` or `connections`;
    // `connectionClosed` runs its callbacks only once, however often it is called.
    connection->connectionClosed();
}

}  // namespace brisel::frame
