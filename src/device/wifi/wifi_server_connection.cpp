/*
 * Drives one accepted board socket on the server's io thread: reads feed WifiReceivePath, which
 * decides the board's mode, collects data and predictions and judges firmware acknowledgements,
 * while a queue sends outgoing packets one async_write at a time. A liveness timer ends a
 * connection whose reads have been idle too long, and a marker timer ends one that never shows a
 * mode. Firmware transfer threads work with it through the atomics flashing, sendDone and ended
 * and through the acknowledgement signal, and other threads hand socket work over with asio::post.
 * Every way of ending passes through endOnIoThread, which acts once: it closes the socket, empties
 * the buffers, tells the server and wakes waiters.
 */
#include "device/wifi/wifi_server_connection.h"

#include <future>
#include <span>
#include <utility>

#include "common/logger.h"
#include "common/peer_text.h"

namespace brisel::device {

namespace {

// Bytes kept from reads while a packet is on its way out (the newest are kept): far more than a board
// sends in the moment between a write and its completion.
constexpr std::size_t kHeldDuringSendLimit = 64 * 1024;

// Read once, in the constructor; "unknown" stands when the peer is already gone.
std::string describe(const asio::ip::tcp::socket& socket) {
    std::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    if (error) {
        return "unknown";
    }
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

// Shared by all connections; fetch_add hands out 0, 1, 2 and so on without repeats even when two
// constructors run at once.
std::atomic<std::int64_t> WifiServerConnection::nextId{0};

// remote is declared before socket, so the endpoint is described before the socket is moved into
// the member; both clocks start at construction, so the idle time counts from the accept.
WifiServerConnection::WifiServerConnection(std::shared_ptr<asio::io_context> io_,
                                           asio::ip::tcp::socket socket_, const WifiServerSettings& settings_,
                                           ConnectionLines lines_)
    : io(std::move(io_)),
      settings(settings_),
      connectionId(nextId.fetch_add(1)),
      lines(lines_),
      remote(describe(socket_)),
      buffer(settings_.dataBufferCapacity),
      socket(std::move(socket_)),
      livenessTimer(*io),
      markerTimer(*io),
      lastReadArmed(std::chrono::steady_clock::now()),
      connectionCheckTime(lastReadArmed),
      receivePath(connectionId, buffer, mailbox, lines_) {}

WifiServerConnection::~WifiServerConnection() {
    std::error_code ignored;
    socket.close(ignored);
}

void WifiServerConnection::start(StopCallback onStop, ModeCallback onMode) {
    stopCallback = std::move(onStop);
    modeCallback = std::move(onMode);
    if (linesLogged()) {
        common::logger().info("WIFI: connection " + std::to_string(connectionId) + " will start");
    }
    // An accepted TCP connection is ready at once.
    if (linesLogged()) {
        common::logger().info("WIFI: connection " + std::to_string(connectionId) + " ready");
    }
    // The first read and liveness check start together; the marker deadline gives the peer
    // undecidedLimit to show a mode.
    armRead();
    scheduleMarkerDeadline(settings.timings.undecidedLimit);
}

void WifiServerConnection::armRead() {
    // The receive path chooses how many bytes to ask for, depending on whether a transfer runs.
    const std::size_t length = receivePath.nextReadLength(flashing.load());
    readBuffer.resize(length);
    socket.async_read_some(asio::buffer(readBuffer.data(), length),
                           [self = shared_from_this()](const std::error_code& error, std::size_t received) {
                               self->onRead(error, received);
                           });
    scheduleLivenessCheck();
}

void WifiServerConnection::onRead(const std::error_code& error, std::size_t length) {
    // After the end, a late completion, such as operation_aborted from the close, must not touch
    // the emptied state.
    if (ended.load()) {
        return;
    }
    if (!error && length > 0) {
        const std::span<const std::uint8_t> chunk(readBuffer.data(), length);
        const TransferFlags flags{flashing.load(), sendDone.load()};
        // While a packet's write has not completed, the bytes are kept as well: the board's answer
        // may arrive before the write handler runs, and only then does sendComplete become true.
        if (flags.flashing && !flags.sendComplete && writing) {
            holdDuringSend(chunk);
        }
        const WifiMode modeBefore = receivePath.mode();
        const AckVerdict verdict = receivePath.receive(chunk, flags);
        // Only the read that moves the mode away from none reports it, so onModeShown runs once.
        if (modeBefore == WifiMode::none && receivePath.mode() != WifiMode::none) {
            onModeShown();
        }
        settle(verdict);
        // A peer streaming bytes without a marker is closed as soon as it passes
        // kUndecidedByteLimit, without waiting for the deadline; a running transfer defers this.
        if (!ended.load() && receivePath.mode() == WifiMode::none && !flashing.load() &&
            receivePath.undecidedBytes() > kUndecidedByteLimit) {
            endWhenUndecided("in its first " + std::to_string(receivePath.undecidedBytes()) + " bytes");
        }
    }
    if (!ended.load()) {
        // eof means the board closed its side; any other error fails the connection; with no error
        // the next read is armed.
        if (error == asio::error::eof) {
            endOnIoThread(EndReason::closedByBoard, "");
        } else if (error) {
            endOnIoThread(EndReason::failed, error.message());
        } else {
            armRead();
        }
    }
    // Every completion, error or not, restarts the idle time that onLivenessCheck compares with
    // idleLimit.
    connectionCheckTime = std::chrono::steady_clock::now();
}

void WifiServerConnection::onModeShown() {
    auto& log = common::logger();
    // exchange switches a left-out connection to logged and reports what it was, so the arrival
    // line skipped at accept is written now, once.
    if (lines.exchange(ConnectionLines::logged) == ConnectionLines::leftOut) {
        log.info("WIFI: WifiServer did open connection " + std::to_string(connectionId) +
                 " with device: " + remote);
    }
    log.info(receivePath.mode() == WifiMode::datacollect ? "WIFI: device mode: DATA COLLECTION"
                                                         : "WIFI: device mode: CLASSIFICATION");
    // The callback is emptied before it is called, so the server hears of the board once.
    if (auto callback = std::exchange(modeCallback, {})) {
        callback(*this);
    }
    notifyPresence(true);
    wakeModeWaiters();
}

void WifiServerConnection::settle(AckVerdict verdict) {
    if (verdict == AckVerdict::accepted) {
        // accepted releases the transfer thread waiting in acquireAckCheckPacketLock; rejected
        // ends the connection; any other verdict changes nothing.
        ackSignal.release();
    } else if (verdict == AckVerdict::rejected) {
        endOnIoThread(EndReason::ackRejected, "");
    }
}

void WifiServerConnection::holdDuringSend(std::span<const std::uint8_t> chunk) {
    // Example: with 60 KiB held, a 10 KiB chunk makes 70 KiB and the oldest 6 KiB are erased,
    // leaving the newest 64 KiB.
    heldDuringSend.insert(heldDuringSend.end(), chunk.begin(), chunk.end());
    if (heldDuringSend.size() > kHeldDuringSendLimit) {
        heldDuringSend.erase(heldDuringSend.begin(),
                             heldDuringSend.end() - static_cast<std::ptrdiff_t>(kHeldDuringSendLimit));
    }
}

void WifiServerConnection::scheduleLivenessCheck() {
    // Every read arming moves lastReadArmed, but only one wait is queued at a time; the check
    // reads the newest value when it fires.
    lastReadArmed = std::chrono::steady_clock::now();
    if (livenessPending) {
        return;
    }
    livenessPending = true;
    livenessTimer.expires_at(lastReadArmed + settings.timings.livenessDelay);
    livenessTimer.async_wait([weak = weak_from_this()](const std::error_code& error) {
        if (auto self = weak.lock()) {
            self->onLivenessCheck(error);
        }
    });
}

void WifiServerConnection::onLivenessCheck(const std::error_code& error) {
    livenessPending = false;
    if (error || ended.load()) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // While a transfer runs the idle limit is not applied; the check is only rescheduled.
    if (now - connectionCheckTime > settings.timings.idleLimit && !flashing.load()) {
        endOnIoThread(EndReason::silent, "");
        return;
    }
    // One timer stands for the checks of every read armed since: the next one is due a liveness
    // delay after the latest arming, or a full delay from now when no read was armed since.
    auto due = lastReadArmed + settings.timings.livenessDelay;
    // Example with a 5 s delay: an arming 2 s ago makes the next check due in 3 s; one 7 s ago
    // makes it 5 s from now.
    if (due <= now) {
        due = now + settings.timings.livenessDelay;
    }
    livenessPending = true;
    livenessTimer.expires_at(due);
    // The wait holds only a weak pointer, so a pending check does not keep an ended connection
    // alive.
    livenessTimer.async_wait([weak = weak_from_this()](const std::error_code& waitError) {
        if (auto self = weak.lock()) {
            self->onLivenessCheck(waitError);
        }
    });
}

void WifiServerConnection::scheduleMarkerDeadline(std::chrono::steady_clock::duration delay) {
    markerTimer.expires_after(delay);
    markerTimer.async_wait([weak = weak_from_this()](const std::error_code& error) {
        if (auto self = weak.lock()) {
            self->onMarkerDeadline(error);
        }
    });
}

void WifiServerConnection::onMarkerDeadline(const std::error_code& error) {
    // Nothing to do on cancellation, after the end, or once a mode was shown.
    if (error || ended.load() || receivePath.mode() != WifiMode::none) {
        return;
    }
    if (flashing.load()) {
        scheduleMarkerDeadline(settings.timings.undecidedLimit);  // looked at again after the transfer
        return;
    }
    endWhenUndecided("within " + std::to_string(settings.timings.undecidedLimit.count()) + " ms");
}

void WifiServerConnection::endWhenUndecided(std::string_view why) {
    if (!linesLogged()) {
        endOnIoThread(EndReason::noMarker, "");  // the closing line is not logged: spare its making
        return;
    }
    // The first bytes are quoted with peerTextForLog so the log shows what the peer sent.
    endOnIoThread(EndReason::noMarker,
                  "showed no mode marker (\"VLK_STLE\" or \"PRED:\") " + std::string(why) +
                      ", so it is no board; closed to leave the board slot free (a board sends its data "
                      "or predictions as soon as it connects). First bytes: " +
                      common::peerTextForLog(receivePath.firstBytes(), common::PeerTextForm::quoted));
}

void WifiServerConnection::send(std::vector<std::uint8_t> bytes) {
    // Cleared on the caller's thread before posting, so a transfer that polls sendComplete right
    // after send() does not see the previous packet's true.
    sendDone.store(false);
    asio::post(*io, [weak = weak_from_this(), bytes = std::move(bytes)]() mutable {
        auto self = weak.lock();
        if (!self || self->ended.load()) {
            return;
        }
        self->writeQueue.push_back(std::move(bytes));
        // Only one async_write runs at a time; while one is in flight, its completion picks this
        // message up.
        if (!self->writing) {
            self->writeNext();
        }
    });
}

void WifiServerConnection::writeNext() {
    if (writeQueue.empty() || ended.load()) {
        writing = false;
        return;
    }
    writing = true;
    // The front message stays in the queue until its write completes, because the buffer points
    // into it.
    asio::async_write(socket, asio::buffer(writeQueue.front()),
                      [self = shared_from_this()](const std::error_code& error, std::size_t) {
                          if (self->ended.load()) {
                              return;
                          }
                          if (error) {
                              self->endOnIoThread(EndReason::failed, error.message());
                              return;
                          }
                          // Bytes held during the send are judged now, with sendComplete true;
                          // their verdict may end the connection, so ended is tested before the
                          // next write.
                          self->writeQueue.pop_front();
                          self->sendDone.store(true);
                          if (!self->heldDuringSend.empty()) {
                              const auto held = std::exchange(self->heldDuringSend, {});
                              self->settle(self->receivePath.acknowledgementIn(
                                  held, TransferFlags{self->flashing.load(), true}));
                              if (self->ended.load()) {
                                  return;
                              }
                          }
                          self->writeNext();
                      });
}

bool WifiServerConnection::acquireAckCheckPacketLock(std::chrono::steady_clock::duration timeout) {
    // Blocks the transfer thread until settle releases the signal for an accepted acknowledgement,
    // or beginTransfer releases it.
    if (ackSignal.acquire(timeout)) {
        return true;
    }
    common::logger().info("ACK check Lock aqcuire timed out!");
    return false;
}

bool WifiServerConnection::beginTransfer() {
    bool expected = false;
    // Only one thread can move the claim from false to true; any other caller gets false.
    if (!transferClaimed.compare_exchange_strong(expected, true)) {
        return false;
    }
    ackSignal.release();
    return true;
}

void WifiServerConnection::finishTransfer() {
    flashing.store(false);
    transferClaimed.store(false);
}

void WifiServerConnection::connectionDidEnd() {
    // On the io thread the end runs directly: posting and waiting there would block the thread
    // that has to run the post.
    if (io->get_executor().running_in_this_thread()) {
        endOnIoThread(EndReason::requested, "");
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    asio::post(*io, [weak = weak_from_this(), done] {
        if (auto self = weak.lock()) {
            self->endOnIoThread(EndReason::requested, "");
        }
        // Set even when the connection is already gone, so the waiting thread is not held for the
        // whole wait.
        done->set_value();
    });
    // On timeout only an error is logged; the call returns with the end still pending on the io
    // thread.
    if (finished.wait_for(settings.timings.ioRequestWait) != std::future_status::ready) {
        common::logger().error("WIFI: connection " + std::to_string(connectionId) +
                               " could not be closed in time; the WiFi server is not responding, "
                               "restart the service");
    }
}

void WifiServerConnection::endOnIoThread(EndReason reason, const std::string& detail) {
    // The first caller alone ends the connection; later calls, whatever their reason, return here.
    if (ended.exchange(true)) {
        return;
    }
    // A firmware packet's refusal is logged whatever the budget of the peer's address: the user flashes.
    if (linesLogged() || reason == EndReason::ackRejected) {
        logEnd(reason, detail);
    }

    std::error_code ignored;
    livenessTimer.cancel();
    markerTimer.cancel();
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    writeQueue.clear();
    writing = false;
    // Emptied before the server forgets the connection, so that nobody sees a connection that is gone
    // from the table but still holds bytes or a prediction.
    mailbox.clear();
    buffer.clear();
    // Run after the buffers are emptied so the server's table update comes last, and emptied first
    // so it runs once.
    if (auto callback = std::exchange(stopCallback, {})) {
        callback(*this);
    }
    // Absence is reported only for a connection that showed a mode, the ones reported present, and
    // never at server shutdown.
    if (reason != EndReason::serverShutdown && receivePath.mode() != WifiMode::none) {
        notifyPresence(false);
    }
    wakeModeWaiters();
}

WifiMode WifiServerConnection::waitForMode(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(modeWaitMutex);
    // Tested under modeWaitMutex; when the deadline comes first the mode is still none.
    modeOrEnd.wait_until(lock, deadline,
                         [this] { return ended.load() || receivePath.mode() != WifiMode::none; });
    return receivePath.mode();
}

void WifiServerConnection::wakeModeWaiters() {
    // Taking the mutex orders this wake-up after a waiter's test of the condition.
    { std::lock_guard lock(modeWaitMutex); }
    modeOrEnd.notify_all();
}

void WifiServerConnection::logEnd(EndReason reason, const std::string& detail) const {
    const std::string name = "WIFI: connection " + std::to_string(connectionId);
    switch (reason) {
        case EndReason::failed:
            common::logger().info(name + " did fail, error: " + detail);
            break;
        case EndReason::ackRejected:
            common::logger().info(name + " refused a firmware packet; reset the board and flash it again");
            break;
        case EndReason::silent:
            common::logger().info(name + " sent nothing for too long; check the board's power and WiFi");
            break;
        case EndReason::noMarker:
            common::logger().notice(name + " " + detail);
            break;
        case EndReason::closedByBoard:
        case EndReason::requested:
        case EndReason::serverShutdown:
            break;
    }
    // Every end that is logged closes with this line, after any line for its reason.
    common::logger().info(name + " did end");
}

void WifiServerConnection::closeForShutdown() {
    // serverShutdown logs at most "did end" and sends no absence notice.
    endOnIoThread(EndReason::serverShutdown, "");
}

void WifiServerConnection::notifyPresence(bool present) {
    // An empty notifier in the settings means presence is not reported.
    if (settings.notifyPresence) {
        settings.notifyPresence(present);
    }
}

}  // namespace brisel::device
