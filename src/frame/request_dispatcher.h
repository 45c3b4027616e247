// The route from a received text message to the controller that serves it.
#pragma once

#include <memory>
#include <string_view>

#include "frame/route_table.h"
#include "frame/websocket.h"
#include "frame/websocket_server.h"

namespace brisel::frame {

// The connection set-up of the service, for `WebSocketServer`: logs "Socket server started", and
// installs the open handler that logs "Socket opened" and the text handler that serves each complete
// message of the connection, on the websocket thread: it decodes the message against `routes` and
// starts the controller of the route that takes it, or answers "noData" / "unknownMessageType". A
// decoded request whose route has no controller is logged at error level and gets no reply. Never closes the
// connection.
//
// Each message logs "Received web socket data: " and its text (the value of "auth_token" masked; a
// message that does not decode shows its first kUndecodableMessageLogBytes and its length; a relayed
// Bluetooth chunk is not logged). Only the first kLoggedMessagesPerInterval messages of a connection
// in each interval get that line and the dispatcher's error lines; the others are counted, and their
// count is logged with the next message after the interval or when the connection closes. A message
// larger than kMessageDecodedApartBytes is decoded on a queue of its own (one message at a time) while
// the connection reads nothing further, and served on the websocket thread afterwards, in order.
WebSocketServer::ConnectHandler routingConnectHandler(std::shared_ptr<const RouteTable> routes);

}  // namespace brisel::frame
