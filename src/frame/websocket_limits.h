// What one browser connection, and all of them together, may cost the service.
#pragma once

#include <chrono>
#include <cstddef>

namespace brisel::frame {

// The largest message a browser may send. The largest real request is a relayed Bluetooth chunk: what
// a link delivers between two relays, written as a JSON array (a few hundred kilobytes). A longer
// message closes its connection with close code 1009 as soon as its fragments pass this size.
inline constexpr std::size_t kMaxIncomingMessageBytes = 4U * 1024U * 1024U;

// The connections served at once; the web application needs one or two. A handshake beyond them is
// refused, so that all connections together buffer at most this many unfinished messages.
inline constexpr std::size_t kMaxServedConnections = 16;
// Refused handshakes are logged once in this interval, with the count of the others.
inline constexpr std::chrono::seconds kRefusedHandshakesLogInterval{60};

// The messages of one connection whose "Received web socket data" line (and error lines) are logged
// in one interval; the others are counted in one line.
inline constexpr std::size_t kLoggedMessagesPerInterval = 20;
inline constexpr std::chrono::seconds kMessageLogInterval{1};
// How much of a message that does not decode its line shows.
inline constexpr std::size_t kUndecodableMessageLogBytes = 256;

// A message larger than this is decoded on a queue of its own while its connection reads
// nothing further, so that decoding never holds up the other connections for long.
inline constexpr std::size_t kMessageDecodedApartBytes = 64U * 1024U;

}  // namespace brisel::frame
