/*
 * Simulates a board that connects to a server port on its own thread, streams bursts of firmware
 * output and accepts firmware update packets, recording what happened in a snapshot guarded by a
 * mutex. The thread runs run, which connects, runs one session, closes and, while the options
 * allow, reconnects after a delay; the destructor sets stopping and joins the thread. Every state
 * edit goes through change, which notifies the condition variable that waitUntil, waitUntilLeft
 * and pause wait on. A session schedules the writes of each burst by their delays, sends those
 * that are due, reads in short slices, feeds the bytes to reassembly and acknowledges each packet.
 */
#include "support/wifi_board_simulator.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace brisel::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The wait passed to each board read, bounding how long one session pass spends reading before it
// checks stopping and due writes again.
constexpr auto kReadSlice = 5ms;

WifiBoardSnapshot initialState(FirmwarePersonality firmware) {
    WifiBoardSnapshot snapshot;
    snapshot.firmware = std::move(firmware);
    return snapshot;
}

}  // namespace

// run starts on the new thread as soon as thread is constructed, and it reads port, options and
// state, so those must be initialized before it.
WifiBoardSimulator::WifiBoardSimulator(std::uint16_t port_, FirmwarePersonality firmware,
                                       WifiBoardOptions options_)
    : port(port_), options(options_), state(initialState(std::move(firmware))), thread([this] { run(); }) {}

// stopping is set under the mutex before notifying, so a waiter in pause or waitUntil cannot miss
// it; join then waits for run to reach its next check.
WifiBoardSimulator::~WifiBoardSimulator() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

WifiBoardSnapshot WifiBoardSimulator::snapshot() const {
    std::lock_guard lock(mutex);
    return state;
}

// Tests condition against the live state under the lock and wakes on each change; returns false
// when timeout passes with it still false.
bool WifiBoardSimulator::waitUntil(const std::function<bool(const WifiBoardSnapshot&)>& condition,
                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return condition(state); });
}

// True once the board has connected at least `connections` times and is not connected now; 2 is
// met after the second session ends.
bool WifiBoardSimulator::waitUntilLeft(std::size_t connections, std::chrono::milliseconds timeout) const {
    return waitUntil(
        [connections](const WifiBoardSnapshot& board) {
            return board.connections >= connections && !board.connected;
        },
        timeout);
}

void WifiBoardSimulator::change(const std::function<void(WifiBoardSnapshot&)>& edit) {
    {
        std::lock_guard lock(mutex);
        edit(state);
    }
    changed.notify_all();
}

// Goes through change only so waiters wake; the edit sets the member released and leaves the
// snapshot as it is.
void WifiBoardSimulator::release() {
    change([this](WifiBoardSnapshot&) { released = true; });
}

// With holdAfterBursts of 3, three bursts go out and no more follow until release is called.
bool WifiBoardSimulator::held() const {
    std::lock_guard lock(mutex);
    return options.holdAfterBursts && !released && state.bursts >= *options.holdAfterBursts;
}

// Sleeps for `duration` unless the board is stopped first; false when stopped.
bool WifiBoardSimulator::pause(std::chrono::milliseconds duration) {
    // Returns false as soon as stopping is set; other changes wake the wait, but the predicate
    // sends it back to sleep.
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, duration, [&] { return stopping; });
}

// The first attempt has no delay; every later one, including a retry after a failed connect, waits
// reconnectDelay first and ends if the board is stopped meanwhile.
void WifiBoardSimulator::run() {
    bool firstTry = true;
    for (;;) {
        if (!firstTry && !pause(options.reconnectDelay)) {
            return;
        }
        firstTry = false;
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                return;
            }
        }
        auto board = WifiTestBoard::connect(port);
        if (!board) {
            continue;
        }
        change([](WifiBoardSnapshot& snapshot) {
            snapshot.connected = true;
            ++snapshot.connections;
        });
        session(*board);
        board->close();
        change([](WifiBoardSnapshot& snapshot) { snapshot.connected = false; });
        // Ends after a session when reconnect is off or connections has reached connectionLimit; a
        // failed connect never counts toward the limit.
        if (!options.reconnect ||
            (options.connectionLimit && snapshot().connections >= *options.connectionLimit)) {
            return;
        }
    }
}

void WifiBoardSimulator::session(WifiTestBoard& board) {
    FirmwareOutput output(snapshot().firmware);
    FirmwareReassembly reassembly;
    bool receivingFirmware = false;
    std::deque<std::pair<Clock::time_point, std::vector<std::uint8_t>>> scheduled;
    Clock::time_point nextBurst = Clock::now();
    // Without stayFor the board never leaves on a timer; with it, leaving is put off for as long
    // as a firmware upload is under way.
    const auto leaveAt = options.stayFor ? nextBurst + *options.stayFor : Clock::time_point::max();
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                return;
            }
        }
        const auto now = Clock::now();
        if (now >= leaveAt && !receivingFirmware) {
            return;  // the board goes away
        }
        // A new burst is taken only when the previous burst's writes are all sent, its period has
        // passed and the board is not held. Delays of 0, 10 and 10 ms send at now, +10 and +20 ms,
        // and the next burst waits one period after the last write.
        if (!receivingFirmware && scheduled.empty() && now >= nextBurst && !held()) {
            auto due = now;
            auto burst = output.nextBurst();
            if (!burst.empty()) {
                change([](WifiBoardSnapshot& snapshot) { ++snapshot.bursts; });
            }
            for (auto& write : burst) {
                due += write.delay;
                scheduled.emplace_back(due, std::move(write.bytes));
            }
            nextBurst = due + output.personality().period;
        }
        while (!receivingFirmware && !scheduled.empty() && scheduled.front().first <= Clock::now()) {
            if (!board.send(scheduled.front().second)) {
                return;
            }
            scheduled.pop_front();
        }
        if (output.wantsUnplug() && scheduled.empty()) {
            return;  // the board vanishes in mid-packet
        }
        const auto received = board.readSome(64 * 1024, kReadSlice);
        // When the server closes and the image is complete, personalityOfImage's result becomes
        // the board's firmware; when it gives none, the firmware is set to silence. An incomplete
        // upload changes nothing.
        if (board.closedByServer()) {
            if (reassembly.complete()) {
                const auto personality = personalityOfImage(reassembly.image());
                change([&](WifiBoardSnapshot& snapshot) {
                    if (personality) {
                        snapshot.firmware = *personality;
                    } else {
                        snapshot.firmware.fault = BoardFault::silence;
                    }
                });
            }
            return;
        }
        if (received.empty()) {
            continue;
        }
        for (const auto& packet : reassembly.feed(received)) {
            // Only a start packet without a fault stops the streaming and drops writes not yet
            // sent; a faulted start leaves the output running.
            if (packet.kind == FirmwarePacketKind::start && !packet.fault) {
                receivingFirmware = true;  // the firmware stops streaming while it is written
                scheduled.clear();
            }
            change([&](WifiBoardSnapshot& snapshot) {
                ++snapshot.packetsReceived;
                if (packet.fault) {
                    snapshot.packetFaults.push_back(*packet.fault);
                }
                if (packet.kind == FirmwarePacketKind::flash && reassembly.complete()) {
                    snapshot.imageSizes.push_back(reassembly.image().size());
                    snapshot.lastImagePersonality = personalityOfImage(reassembly.image());
                }
            });
            acknowledge(board, packet);
        }
    }
}

// Maps the packet kind to a command letter and sends the writes that acknowledgementWrites gives
// for options.acks, marked as success when the packet has no fault. Writes after the first are
// spaced by kSplitAckPause, stopping ends the sequence early, and send results are ignored.
void WifiBoardSimulator::acknowledge(WifiTestBoard& board, const ReceivedFirmwarePacket& packet) {
    const char command = packet.kind == FirmwarePacketKind::start   ? 'S'
                         : packet.kind == FirmwarePacketKind::write ? 'W'
                         : packet.kind == FirmwarePacketKind::flash ? 'F'
                                                                    : '?';
    const auto writes = acknowledgementWrites(options.acks, command, !packet.fault.has_value());
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (i > 0 && !pause(kSplitAckPause)) {
            return;
        }
        board.send(writes[i]);
    }
}

nlohmann::ordered_json WifiBoardSimulator::stateJson() const {
    // Built from one snapshot copy, so the fields agree with each other; lastImageFirmware is null
    // until a completed image has been recorded.
    const WifiBoardSnapshot current = snapshot();
    nlohmann::ordered_json json;
    json["connected"] = current.connected;
    json["connections"] = current.connections;
    json["bursts"] = current.bursts;
    json["firmware"] = toJson(current.firmware);
    json["packetsReceived"] = current.packetsReceived;
    json["packetFaults"] = current.packetFaults;
    json["imageSizes"] = current.imageSizes;
    json["lastImageFirmware"] =
        current.lastImagePersonality ? toJson(*current.lastImagePersonality) : nlohmann::ordered_json();
    return json;
}

}  // namespace brisel::test
