/*
 * Turns each chunk a WiFi connection reads into its effect. Until a mode is detected, the bytes
 * feed the detector and are logged and kept for the closing line. After that they go to the data
 * buffer, or as UTF-8 text to the prediction mailbox. During a firmware transfer, chunks are also
 * searched for a ten-byte acknowledgement starting with "#$"; its incomplete start is carried
 * across reads in pendingAck.
 */
#include "device/wifi/wifi_receive_path.h"

#include <algorithm>
#include <string_view>

#include "common/logger.h"
#include "common/peer_text.h"
#include "common/utf8.h"
#include "device/wifi/framed_packet.h"

namespace brisel::device {

namespace {

// Copies byte for byte, so zero bytes stay in the text and its length is kept.
std::string asText(std::span<const std::uint8_t> bytes) {
    std::string text(bytes.size(), '\0');
    std::transform(bytes.begin(), bytes.end(), text.begin(),
                   [](std::uint8_t byte) { return static_cast<char>(byte); });
    return text;
}

}  // namespace

std::ptrdiff_t indexOfMagic(std::span<const std::uint8_t> bytes) {
    // The bound leaves room for the second byte of a pair; spans under two bytes give -1.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == '#' && bytes[i + 1] == '$') {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

WifiReceivePath::WifiReceivePath(std::int64_t connectionId_, WifiDataBuffer& dataBuffer_,
                                 PredictionMailbox& mailbox_, ConnectionLines lines_)
    : connectionId(connectionId_), lines(lines_), dataBuffer(dataBuffer_), mailbox(mailbox_) {}

AckVerdict WifiReceivePath::receive(std::span<const std::uint8_t> chunk, TransferFlags flags) {
    const WifiMode mode = modeDetected.load();
    // The verdict and the routing both use the mode from before this chunk, so the chunk that
    // decides the mode is not searched for an acknowledgement.
    const AckVerdict verdict = acknowledgementIn(chunk, flags);
    switch (mode) {
        case WifiMode::none:
            detectMode(chunk);  // the deciding chunk itself is neither buffered nor stored
            break;
        case WifiMode::datacollect:
            dataBuffer.append(chunk);
            break;
        case WifiMode::classify:
            // Text that is not valid UTF-8 is dropped.
            if (std::string text = asText(chunk); common::isValidUtf8(text)) {
                mailbox.store(std::move(text));
            }
            break;
    }
    return verdict;
}

AckVerdict WifiReceivePath::acknowledgementIn(std::span<const std::uint8_t> bytes, TransferFlags flags) {
    if (modeDetected.load() == WifiMode::none || !flags.flashing || !flags.sendComplete) {
        return AckVerdict::none;
    }
    return recogniseAck(bytes);
}

std::size_t WifiReceivePath::nextReadLength(bool flashing) {
    if (!flashing) {
        pendingAck.clear();
        return modeDetected.load() == WifiMode::none ? kInitialReadLength : kModeKnownReadLength;
    }
    if (!pendingAck.empty()) {
        // For example, with four bytes of an acknowledgement kept, the next read asks for the six
        // that complete it.
        return kAckPacketLength - pendingAck.size();
    }
    return kTransferReadLength;
}

AckVerdict WifiReceivePath::recogniseAck(std::span<const std::uint8_t> chunk) {
    // The kept part of a split acknowledgement (or a lone trailing '#') goes in front of the chunk.
    std::vector<std::uint8_t> joined = std::move(pendingAck);
    // A moved-from vector is left in an unspecified state, so it is cleared before reuse.
    pendingAck.clear();
    joined.insert(joined.end(), chunk.begin(), chunk.end());

    const std::ptrdiff_t found = indexOfMagic(joined);
    if (found < 0) {
        // A trailing '#' may be the first half of a pair split across reads; every other byte is
        // discarded.
        if (!joined.empty() && joined.back() == '#') {
            pendingAck.push_back('#');
        }
        return AckVerdict::none;
    }
    const auto start = static_cast<std::size_t>(found);
    // With fewer than ten bytes from the pair on, those bytes (at most nine) are kept for the next
    // read.
    if (joined.size() - start < kAckPacketLength) {
        pendingAck.assign(joined.begin() + found, joined.end());
        return AckVerdict::none;
    }
    // Bytes after the ten-byte packet are discarded.
    const std::span<const std::uint8_t> packet(joined.data() + start, kAckPacketLength);
    const auto ack = ProtocolBase::parseAcknowledgement(packet);
    // A packet that does not parse counts as rejected.
    return ack && ack->accepted() ? AckVerdict::accepted : AckVerdict::rejected;
}

void WifiReceivePath::detectMode(std::span<const std::uint8_t> chunk) {
    // Past the bound (only while a transfer keeps the connection open) the reads are not logged one
    // by one: the connection's closing line shows its first bytes.
    if (lines == ConnectionLines::logged && bytesBeforeMode <= kUndecidedByteLimit) {
        common::logger().info("WIFI: connection " + std::to_string(connectionId) +
                              " did receive, data: " + std::to_string(chunk.size()) +
                              " bytes string: " + common::peerTextForLog(asText(chunk)));
    }
    bytesBeforeMode += chunk.size();
    if (opening.size() < kUndecidedByteLimit) {
        // The kept bytes are capped at 128: with 120 kept and a 20-byte chunk, 8 bytes are
        // appended.
        opening.append(asText(chunk.first(std::min(chunk.size(), kUndecidedByteLimit - opening.size()))));
    }
    const WifiMode decided = detector.feed(chunk);
    if (decided != WifiMode::none) {
        // This is atomic because mode() is read from other threads; from here on, receive() routes
        // chunks instead of detecting.
        modeDetected.store(decided);  // the connection logs it and reports the board present
    }
}

}  // namespace brisel::device
