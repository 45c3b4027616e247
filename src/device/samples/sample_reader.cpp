/*
 * Records a device's samples: a loop thread reads bytes from a ByteSource, cuts them into packets
 * and appends the accepted ones to a recording file, while other threads save that file as
 * numbered segments, wait for packet counts or keep it for a sync. The thread's lifecycle is
 * guarded by lifecycleMutex_, the file and its counts by fileMutex_ through withFileLock, and
 * counters read elsewhere are atomics. When writes fail, the run already in the file becomes a
 * segment, the lost packets are counted, and the next file is numbered after the gap. A read error
 * or a silent link ends the loop and calls the disconnect event on the loop thread.
 */
#include "device/samples/sample_reader.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "common/logger.h"
#include "device/samples/source_line.h"

namespace brisel::device {

namespace {

using namespace std::chrono_literals;

// Thread names are limited to 15 bytes: keep the end of the label, which tells readers apart.
void nameCurrentThread(std::string_view label) {
    constexpr std::size_t maxNameBytes = 15;
    // A label of 20 bytes keeps its last 15, from byte 5 on; shorter labels are used whole.
    const std::string name(label.size() > maxNameBytes ? label.substr(label.size() - maxNameBytes) : label);
    pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace

SampleReader::SampleReader(common::DeviceKind deviceKind, std::int64_t collectionID,
                           const std::filesystem::path& temporaryDirectory,
                           std::function<void()> disconnectEvent, SampleReaderOptions options)
    : deviceKind_(deviceKind),
      collectionID_(collectionID),
      disconnectEvent_(std::move(disconnectEvent)),
      options_(options),
      lastReadTicks_(options_.now().time_since_epoch().count()),
      file_(temporaryDirectory / collectionsFolderName / std::to_string(collectionID),
            options.renameNoReplace) {}

SampleReader::~SampleReader() {
    stop();
}

void SampleReader::start(std::unique_ptr<ByteSource> source) {
    std::lock_guard lifecycle(lifecycleMutex_);
    // The thread stays joinable after the loop has ended on its own, until stopReading joins it,
    // so a new start does nothing until then; a null source is ignored as well.
    if (loopThread_.joinable() || !source) {
        return;
    }
    source_ = std::move(source);
    // Both flags are set before the thread exists, so its first check of running_ sees true.
    fellSilent_.store(false);
    running_.store(true);
    loopThread_ = std::thread([this] { loop(); });
}

void SampleReader::stop() {
    // Reading stops first, so no append can reach the file after it has been removed.
    stopReading();
    withFileLock([this] {
        file_.remove();
        packetCount_ = 0;
        lostBeforeFile_ = 0;
        packetsSinceSave_ = 0;
    });
}

void SampleReader::stopReading() {
    std::lock_guard lifecycle(lifecycleMutex_);
    running_.store(false);
    if (loopThread_.joinable()) {
        // disconnectEvent_ runs on the loop thread, so it must not lead to stop or stopReading
        // there: the thread cannot join itself.
        assert(loopThread_.get_id() != std::this_thread::get_id());
        // Wakes a readSome that may wait up to the silence limit, so the join does not wait it
        // out.
        source_->interrupt();
        loopThread_.join();
    }
    source_.reset();
}

bool SampleReader::hasLoop() const {
    std::lock_guard lifecycle(lifecycleMutex_);
    return loopThread_.joinable();
}

void SampleReader::setBinaryFileURL(OldFile old) {
    assert(holdsFileLock());
    // After keepForSync the file stays where it was put and no new one begins.
    if (keptForSync_) {
        return;
    }
    // The new file's first packet index is the number of packets saved so far.
    file_.begin(old, totalPacketsSaved_.load());
    packetCount_ = 0;
    lostBeforeFile_ = 0;
    packetsSinceSave_ = 0;
}

std::optional<std::filesystem::path> SampleReader::fileURL() const {
    assert(holdsFileLock());
    return file_.path();
}

std::int64_t SampleReader::packetCount() const {
    assert(holdsFileLock());
    return packetCount_;
}

std::int64_t SampleReader::packetsSinceSave() const {
    assert(holdsFileLock());
    return packetsSinceSave_;
}

bool SampleReader::waitForPacketCount(std::int64_t count,
                                      std::chrono::steady_clock::time_point deadline) const {
    assert(!holdsFileLock());
    std::unique_lock lock(fileMutex_);
    // Both record and lose notify, and lose adds lost packets to packetsSinceSave_ as well, so a
    // waiter sees progress even while writes fail. Returns false when the deadline passes first.
    return packetsWritten_.wait_until(lock, deadline, [&] { return packetsSinceSave_ >= count; });
}

void SampleReader::beginRecording() {
    withFileLock([this] {
        // Segments split off by earlier write failures and not yet handed over belong to the old
        // recording and are deleted with it.
        for (const SavedSegment& ended : endedByGaps_) {
            std::error_code ignored;
            std::filesystem::remove(ended.path, ignored);
        }
        endedByGaps_.clear();
        totalPacketsSaved_.store(0);
        numPacketsLost_.store(0);
        setBinaryFileURL(OldFile::remove);
    });
}

tl::expected<SavedSegment, SegmentError> SampleReader::saveSegment(const SegmentHandOver& handOver) {
    struct Save {
        std::vector<SavedSegment> ended;
        tl::expected<SavedSegment, SegmentError> current;
    };
    // Everything is taken under the lock and handOver runs after it is released, so a slow
    // handOver does not hold up the loop's writes.
    Save save = withFileLock([this]() -> Save {
        if (keptForSync_) {
            return {{}, tl::unexpected(SegmentError::keptForSync)};
        }
        if (!file_.path()) {
            common::logger().error("No recording file to save at " + sourceLine() +
                                   "; start the data collection again.");
            return {{}, tl::unexpected(SegmentError::noRecordingFile)};
        }
        // allPacketsLost stays the answer only in the branch below, where the file holds nothing
        // and every packet since it began was lost.
        Save taken{std::exchange(endedByGaps_, {}), tl::unexpected(SegmentError::allPacketsLost)};
        numEmptyPackets_.store(0);
        // With 100 packets saved and 40 lost before anything reached the file, the total becomes
        // 140, the empty file is removed, and the next file begins at packet 140.
        if (packetCount_ == 0 && lostBeforeFile_ > 0) {
            // Nothing reached the file: the next one begins after the packets that were lost.
            totalPacketsSaved_.fetch_add(lostBeforeFile_);
            setBinaryFileURL(OldFile::remove);
            return taken;
        }
        taken.current = renameToSegment();
        setBinaryFileURL(OldFile::keep);
        return taken;
    });
    if (handOver) {
        for (const SavedSegment& ended : save.ended) {
            handOver(ended);
        }
        if (save.current) {
            handOver(*save.current);
        }
    }
    return save.current;
}

SavedSegment SampleReader::renameToSegment() {
    assert(holdsFileLock() && file_.path());
    SavedSegment segment;
    // With 100 packets saved before and 25 in the file, the segment covers packets 100 to 124 and
    // the total becomes 125.
    segment.firstPacketIndex = totalPacketsSaved_.load();
    segment.packetCount = packetCount_;
    common::logger().info("oldPacketsRecieved: " + std::to_string(segment.firstPacketIndex));
    common::logger().error("Renaming file: " + file_.path()->string());
    if (auto renamed = file_.rename(segmentFileName(segment.firstPacketIndex)); !renamed) {
        common::logger().error("Failed to rename file. Error: " + renamed.error());
    }
    segment.path = *file_.path();
    totalPacketsSaved_.store(segment.firstPacketIndex + segment.packetCount);
    return segment;
}

void SampleReader::lose(std::int64_t packets, const std::string& error) {
    assert(holdsFileLock());
    // Logged once for each run of failures; the next successful write in record clears the flag.
    if (!writesFailing_) {
        writesFailing_ = true;
        const std::string where = file_.path() ? file_.path()->string() : file_.folder().string();
        common::logger().error("Could not write recorded samples to " + where + ": " + error +
                               ". Samples are being lost; free disk space and start the data "
                               "collection again.");
    }
    // Example: 25 packets written from index 100 become a segment, and the new file begins at 125.
    if (packetCount_ > 0) {
        // What the file holds is one unbroken run: it is a segment now, and the next file begins
        // with the next packet written, at its own index.
        endedByGaps_.push_back(renameToSegment());
        file_.begin(OldFile::keep, totalPacketsSaved_.load());
        packetCount_ = 0;
    }
    lostBeforeFile_ += packets;
    // Lost packets count toward packetsSinceSave_ too, so waiters in waitForPacketCount are not
    // held back by a full disk.
    packetsSinceSave_ += packets;
    numPacketsLost_.fetch_add(packets);
    packetsWritten_.notify_all();
}

void SampleReader::closeGap() {
    // Called only after an append to the current file succeeded, before packetCount_ counts it, so
    // the renumbered name gives that file's first packet.
    assert(holdsFileLock() && packetCount_ == 0 && lostBeforeFile_ > 0);
    // fetch_add returns the old total: with 125 saved and 40 lost, first is 165, and the file that
    // began at 125 is renumbered to 165.
    const std::int64_t first = totalPacketsSaved_.fetch_add(lostBeforeFile_) + lostBeforeFile_;
    common::logger().notice("Recorded samples reach the disk again; the " + std::to_string(lostBeforeFile_) +
                            " packets before packet " + std::to_string(first) + " were lost");
    lostBeforeFile_ = 0;
    // A sync after a crash takes the file's first packet index from its name.
    if (auto renamed = file_.renumber(first); !renamed) {
        common::logger().error("Could not rename " + file_.path()->string() + " to name its first packet " +
                               std::to_string(first) + ": " + renamed.error() +
                               "; after a crash, a collection sync would upload it at an earlier index");
    }
}

std::optional<SavedSegment> SampleReader::keepForSync() {
    return withFileLock([this]() -> std::optional<SavedSegment> {
        if (keptForSync_) {
            return std::nullopt;
        }
        // Set even when there is no file, so every later call, and record, setBinaryFileURL and
        // saveSegment, leave the file alone.
        keptForSync_ = true;
        if (!file_.path()) {
            return std::nullopt;
        }
        // An empty file is removed rather than kept as a segment of no packets.
        if (packetCount_ == 0) {
            file_.remove();
            file_.release();
            return std::nullopt;
        }
        SavedSegment segment = renameToSegment();
        // A failed persist is only logged; the renamed segment is still returned.
        if (auto persisted = file_.persist(); !persisted) {
            common::logger().error("Could not put " + segment.path.string() + " on the disk: " +
                                   persisted.error() + "; a power loss now may lose its samples");
        }
        file_.release();
        return segment;
    });
}

std::optional<int> SampleReader::integrityCheckErrorCode() const {
    const int code = integrityCheckErrorCode_.load();
    // Zero is the atomic's value while no rejected packet has reported an error code, so it means
    // none.
    if (code == 0) {
        return std::nullopt;
    }
    return code;
}

// noexcept: an exception from the cutter or the source is caught below and reported as a link
// failure, so none leaves the thread.
void SampleReader::loop() noexcept {
    nameCurrentThread(loopLabel);
    try {
        PacketCutter cutter(options_.maxPacketBytes);
        if (auto ended = readUntilStopped(cutter); !ended) {
            endOnLinkFailure(toString(ended.error()));
        }
    } catch (const std::exception& error) {
        endOnLinkFailure(error.what());
    }
}

tl::expected<void, PortError> SampleReader::readUntilStopped(PacketCutter& cutter) {
    std::vector<std::uint8_t> incoming;
    std::vector<std::span<const std::uint8_t>> accepted;
    auto lastNewBytes = options_.now();
    while (running_.load()) {
        // A reader held up past the limit (a slow disk under its writes, a machine that swaps) reads
        // what waits for it before it judges the link.
        const auto left = options_.silenceLimit - (options_.now() - lastNewBytes);
        // Example: with a limit of 5 s and 7 s since the last bytes, left is -2 s and the wait is
        // 0 ms, so readSome only takes what already waits before silence is judged.
        const auto wait = std::max(std::chrono::ceil<std::chrono::milliseconds>(left), 0ms);
        incoming.clear();
        auto received = source_->readSome(incoming, wait);
        if (!received) {
            return tl::unexpected(received.error());
        }
        if (*received == 0) {
            // running_ is checked so that an empty read caused by stopReading's interrupt is not
            // reported as a silent device.
            if (running_.load() && options_.now() - lastNewBytes >= options_.silenceLimit) {
                fellSilent_.store(true);
                return tl::unexpected(PortError{PortError::Kind::deviceNotConnected, {}});
            }
            continue;
        }
        lastNewBytes = options_.now();
        // Stored as ticks in an atomic so other threads can read the time of the last bytes.
        lastReadTicks_.store(lastNewBytes.time_since_epoch().count());
        accepted.clear();
        const CutReport report = cutter.feed(incoming, accepted);
        record(report, accepted);
        std::this_thread::sleep_for(options_.passPause);
    }
    // Only a stop ends the loop without error, and then no disconnect event is sent.
    return {};
}

void SampleReader::record(const CutReport& report,
                          const std::vector<std::span<const std::uint8_t>>& accepted) {
    // Rejected packets raise both counters; numEmptyPackets_ is reset at each save,
    // numPacketsDropped_ is not.
    if (report.rejectedPackets > 0) {
        const auto rejected = static_cast<std::int64_t>(report.rejectedPackets);
        numPacketsDropped_.fetch_add(rejected);
        numEmptyPackets_.fetch_add(rejected);
        integrityCheckFailed_.store(true);
        if (report.lastError) {
            integrityCheckErrorCode_.store(sampleErrorCode(*report.lastError));
        }
    }
    if (report.acceptedPackets == 0) {
        return;
    }
    const auto packets = static_cast<std::int64_t>(report.acceptedPackets);
    withFileLock([&] {
        // A write here could reach a file that keepForSync has already handed over.
        if (keptForSync_) {
            return;  // the service is stopping; its recordings are kept as they were
        }
        auto written = file_.append(accepted);
        if (!written) {
            lose(packets, written.error());
            return;
        }
        // A gap is closed only once a write succeeds, so lost packets before a working file are
        // renumbered around.
        if (lostBeforeFile_ > 0) {
            closeGap();
        }
        writesFailing_ = false;
        packetCount_ += packets;
        packetsSinceSave_ += packets;
        packetsWritten_.notify_all();
    });
}

void SampleReader::endOnLinkFailure(std::string_view reason) {
    common::logger().error("Error occured during read: " + std::string(reason));
    // The thread itself stays joinable until stopReading joins it.
    running_.store(false);
    disconnected_.store(true);
    if (disconnectEvent_) {
        disconnectEvent_();
    }
}

}  // namespace brisel::device
