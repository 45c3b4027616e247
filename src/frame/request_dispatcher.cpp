#include "frame/request_dispatcher.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "common/dispatch.h"
#include "common/log_window_budget.h"
#include "common/logger.h"
#include "common/peer_text.h"
#include "frame/credential_masking.h"
#include "frame/error_controller.h"
#include "frame/websocket_limits.h"

namespace brisel::frame {
namespace {

using Decoded = tl::expected<RoutedRequest, RouteDecodingError>;

// The log lines of one connection's messages: the first few of each interval are logged, the others
// counted. Websocket thread only.
class MessageLog {
  public:
    // Whether the message that arrived now gets its lines; first logs the count of the messages left
    // out in the interval before, if any.
    bool admit() {
        const auto decision = budget.take(common::LogWindowBudget::Clock::now());
        logLeftOut(decision.leftOutBefore);
        return decision.logged;
    }
    // When the connection closes: the count of the messages left out last.
    void closed() { logLeftOut(budget.takeLeftOut()); }

  private:
    static void logLeftOut(std::uint64_t count) {
        if (count != 0) {
            common::logger().notice(
                std::to_string(count) + " messages from the browser were not logged (at most " +
                std::to_string(kLoggedMessagesPerInterval) + " a second are logged for each connection)");
        }
    }

    common::LogWindowBudget budget{kLoggedMessagesPerInterval, kMessageLogInterval};
};

bool isBluetoothRelay(std::string_view text) {
    return text.find("saveDataCollectionBluetooth") != std::string_view::npos;
}

// The "Received web socket data" line of `text`, or none for a relayed Bluetooth chunk (never
// logged). A message that does not decode shows only its first bytes and its length.
std::optional<std::string> receivedLine(std::string_view text, bool decodes) {
    if (isBluetoothRelay(text)) {
        return std::nullopt;
    }
    const std::size_t limit = decodes ? common::kPeerTextLogLimit : kUndecodableMessageLogBytes;
    return "Received web socket data: " +
           common::peerTextForLog(maskedCredentials(text), common::PeerTextForm::plain, limit);
}

// Websocket thread: whether the message gets its lines. A relayed Bluetooth chunk that decodes has
// none and spends nothing of the budget.
bool admitToLog(MessageLog& log, bool bluetoothRelay, bool decodes) {
    return (bluetoothRelay && decodes) || log.admit();
}

// Websocket thread: answers a decoded message, with its lines when `logged`.
void serve(const std::shared_ptr<WebSocket>& connection, const Decoded& decoded, bool logged,
           const RouteTable& routes) {
    if (!decoded) {
        const auto kind = decoded.error() == RouteDecodingError::noBytes
                              ? BriselErrorType::noData
                              : BriselErrorType::unknownMessageType;
        if (!logged) {
            connection->write(errorReply(BriselError{kind, std::nullopt}));
            return;
        }
        if (kind == BriselErrorType::noData) {
            common::logger().warning("No data received from client");
        } else {
            common::logger().error("Failed to decode message from client");
        }
        ErrorController(connection, BriselError{kind, std::nullopt}).respond();
        return;
    }
    auto controller = routes.controllerFor(connection, *decoded);
    if (!controller) {
        common::logger().error("No controller serves " + std::string(decoded->route->name) +
                               " in this build; the request gets no reply. Install the complete service.");
        return;
    }
    controller->respond();
}

// Websocket thread: a large message is decoded (and its line written) on the decoding queue while
// the connection reads nothing further; the websocket thread then serves it and reads on. One message
// is decoded at a time, whatever the number of connections: a decoded message takes many times its
// size in memory.
void serveApart(const std::shared_ptr<WebSocket>& connection, std::string_view text,
                common::SerialQueue& decoding, std::shared_ptr<const RouteTable> routes,
                std::shared_ptr<MessageLog> log) {
    connection->pauseReading();
    decoding.async([weakConnection = std::weak_ptr<WebSocket>(connection), message = std::string(text),
                    routes = std::move(routes), log = std::move(log)]() mutable {
        auto decoded = std::make_shared<Decoded>(routes->decode(message));
        auto line = receivedLine(message, decoded->has_value());
        std::string().swap(message);
        auto sender = weakConnection.lock();
        if (!sender) {
            return;
        }
        sender->resumeReadingAfter([weakConnection, decoded, line = std::move(line), routes, log] {
            auto served = weakConnection.lock();
            if (!served) {
                return;
            }
            const bool logged = admitToLog(*log, !line, decoded->has_value());
            if (logged && line) {
                common::logger().info(*line);
            }
            serve(served, *decoded, logged, *routes);
        });
    });
}

}  // namespace

WebSocketServer::ConnectHandler routingConnectHandler(std::shared_ptr<const RouteTable> routes) {
    auto decoding = std::make_shared<common::SerialQueue>("com.velko.brisel_core.websocket.decoding",
                                                          common::QualityOfService::userInitiated);
    return [routes = std::move(routes), decoding](const std::shared_ptr<WebSocket>& connection) {
        common::logger().info("Socket server started");
        auto log = std::make_shared<MessageLog>();
        connection->addCloseCallback([log] { log->closed(); });
        connection->onOpen([routes, decoding, log](const std::shared_ptr<WebSocket>& opened) {
            common::logger().info("Socket opened");
            opened->onText(
                [routes, decoding, log](const std::shared_ptr<WebSocket>& sender, std::string_view text) {
                    if (text.size() > kMessageDecodedApartBytes) {
                        serveApart(sender, text, *decoding, routes, log);
                        return;
                    }
                    const auto decoded = routes->decode(text);
                    const bool logged = admitToLog(*log, isBluetoothRelay(text), decoded.has_value());
                    if (logged) {
                        if (const auto line = receivedLine(text, decoded.has_value())) {
                            common::logger().info(*line);
                        }
                    }
                    serve(sender, decoded, logged, *routes);
                });
        });
    };
}

}  // namespace brisel::frame
