/*
 * Counts what became of a recording's segment saves and uploads under one mutex, and turns the
 * final counts into the error text of the collection's end. Starts raise the saving or in-flight
 * counts directly, while every end goes through ended(). That helper wakes all waiters and, once
 * nothing is saving or in flight, runs the single callback left by whenSettled. recordingProblems
 * works on a copy of the counts and returns nothing when no problem is counted.
 */
#include "workflows/collection/recording_tally.h"

#include <utility>
#include <vector>

namespace brisel::workflows {
namespace {

// "1 segment" or "3 segments", followed by the verb that agrees with it, when given.
std::string counted(std::int64_t count, const std::string& noun, const std::string& singularVerb = "",
                    const std::string& pluralVerb = "") {
    // Only a count of exactly 1 is singular, so 0 gives "0 segments" and takes the plural verb.
    const bool one = count == 1;
    std::string text = std::to_string(count) + " " + noun + (one ? "" : "s");
    const std::string& verb = one ? singularVerb : pluralVerb;
    return verb.empty() ? text : text + " " + verb;
}

// Only running work decides this; lost, failed or empty counts never keep the tally unsettled.
bool settled(const RecordingTally::Counts& counts) {
    return counts.saving == 0 && counts.inFlight == 0;
}

}  // namespace

SegmentOutcome segmentOutcomeOf(cloud::FileUploadOutcome outcome) {
    switch (outcome) {
        case cloud::FileUploadOutcome::uploaded:
            return SegmentOutcome::uploaded;
        case cloud::FileUploadOutcome::failed:
            return SegmentOutcome::failed;
        case cloud::FileUploadOutcome::empty:
            return SegmentOutcome::empty;
        case cloud::FileUploadOutcome::unreadable:
            return SegmentOutcome::unreadable;
    }
    // Reached only when the outcome holds a value none of the cases names, which then counts as a
    // failed segment.
    return SegmentOutcome::failed;
}

void RecordingTally::saveStarted() {
    std::lock_guard lock(mutex);
    ++tally.saving;
}

void RecordingTally::saveEnded() {
    ended([](Counts& counts) { --counts.saving; });
}

// Sets rather than decrements, so the settle wait stops waiting for savers whose save will never
// run.
void RecordingTally::savesAbandoned() {
    ended([](Counts& counts) { counts.saving = 0; });
}

void RecordingTally::uploadStarted() {
    std::lock_guard lock(mutex);
    ++tally.inFlight;
}

void RecordingTally::uploadEnded(SegmentOutcome outcome) {
    ended([outcome](Counts& counts) {
        --counts.inFlight;
        switch (outcome) {
            case SegmentOutcome::uploaded:
                ++counts.uploaded;
                break;
            case SegmentOutcome::failed:
                ++counts.failed;
                break;
            case SegmentOutcome::empty:
                ++counts.empty;
                break;
            case SegmentOutcome::unreadable:
                ++counts.unreadable;
                break;
            case SegmentOutcome::keptForSync:
                ++counts.keptForSync;
                break;
        }
    });
}

// The update and notify_all happen under the lock, so waitUntilSaved and waitUntilSettled see
// every change. The kept callback is taken only once settled, and exchange empties it so it runs
// once. It then runs outside the lock, because a callback that calls back into the tally would
// otherwise deadlock on the non-recursive mutex.
void RecordingTally::ended(const std::function<void(Counts&)>& update) {
    Settled then;
    Counts now;
    {
        std::lock_guard lock(mutex);
        update(tally);
        changed.notify_all();
        if (!settled(tally)) {
            return;
        }
        then = std::exchange(kept, {});
        now = tally;
    }
    if (then) {
        then(now);
    }
}

void RecordingTally::setPacketsLost(std::int64_t packets) {
    std::lock_guard lock(mutex);
    tally.packetsLost = packets;
}

RecordingTally::Counts RecordingTally::counts() const {
    std::lock_guard lock(mutex);
    return tally;
}

bool RecordingTally::waitUntilSaved(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex);
    // wait_until with a predicate returns the predicate's last value, so false means the deadline
    // passed while saves still ran.
    return changed.wait_until(lock, deadline, [this] { return tally.saving == 0; });
}

bool RecordingTally::waitUntilSettled(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex);
    return changed.wait_until(lock, deadline, [this] { return settled(tally); });
}

// Only one callback is kept, so a second call before the tally settles replaces the first. When
// already settled, it runs at once on the calling thread.
void RecordingTally::whenSettled(Settled then) {
    Counts now;
    {
        std::lock_guard lock(mutex);
        if (!settled(tally)) {
            kept = std::move(then);
            return;
        }
        now = tally;
    }
    then(now);
}

std::optional<std::string> recordingProblems(const RecordingTally::Counts& counts) {
    std::vector<std::string> problems;
    if (counts.packetsLost > 0) {
        problems.push_back(counted(counts.packetsLost, "packet") +
                           " could not be written to the disk (is it full?) and " +
                           (counts.packetsLost == 1 ? "was" : "were") + " lost");
    }
    if (counts.empty > 0) {
        problems.push_back(
            counted(counts.empty, "segment") +
            " held no valid packet (check the board's firmware and the sensors of the request)");
    }
    if (counts.unreadable > 0) {
        problems.push_back(counted(counts.unreadable, "segment") + " could not be read");
    }
    if (counts.failed > 0) {
        problems.push_back(counted(counts.failed, "segment") + " could not be uploaded");
    }
    // Saves still running count as uploading too: 1 in flight plus 1 saving gives "2 segments were
    // still uploading when the wait for the uploads ended".
    if (const int running = counts.inFlight + counts.saving; running > 0) {
        problems.push_back(counted(running, "segment", "was", "were") +
                           " still uploading when the wait for the uploads ended");
    }
    if (counts.keptForSync > 0) {
        problems.push_back(counted(counts.keptForSync, "segment", "was", "were") +
                           " kept for a collection sync as the service stopped");
    }
    if (problems.empty()) {
        return std::nullopt;
    }
    // With packetsLost 1 and failed 2 the text is "Data collection ended with errors: 1 packet
    // could not be written to the disk (is it full?) and was lost; 2 segments could not be
    // uploaded." followed by the sync hint.
    std::string text = "Data collection ended with errors: ";
    for (std::size_t i = 0; i < problems.size(); ++i) {
        text += (i == 0 ? "" : "; ") + problems[i];
    }
    text += ".";
    // The sync hint is added only where segment files stay behind; empty, unreadable or
    // lost-packet problems alone do not add it.
    if (counts.failed > 0 || counts.inFlight + counts.saving > 0 || counts.keptForSync > 0) {
        text +=
            " Segments that are not uploaded are kept on this computer: run a collection sync of this "
            "collection to upload them.";
    }
    return text;
}

}  // namespace brisel::workflows
