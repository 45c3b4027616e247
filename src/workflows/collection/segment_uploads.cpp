/*
 * Passes each saved segment of a recording to the streaming uploader and records its start and end
 * in the shared RecordingTally; once closed is set, segments stay on disk for a collection sync
 * instead of being uploaded.
 */
#include "workflows/collection/segment_uploads.h"

#include <utility>

#include "common/logger.h"

namespace brisel::workflows {

SegmentUploads::SegmentUploads(std::shared_ptr<cloud::StreamingUploader> segmentUploader,
                               std::shared_ptr<RecordingTally> recordingTally)
    : uploader(std::move(segmentUploader)), tally(std::move(recordingTally)) {}

void SegmentUploads::process(const device::SavedSegment& segment) {
    // Counted before the closed check, so the kept branch below ends the count it started and the
    // tally never sees an end without its start.
    tally->uploadStarted();
    if (closed.load()) {
        common::logger().notice("Kept " + segment.path.string() +
                                " without uploading it: the service is stopping; a collection sync will "
                                "upload it");
        tally->uploadEnded(SegmentOutcome::keptForSync);
        return;
    }
    // The completion captures its own copy of the tally pointer, so the tally outlives this object
    // when an upload ends later.
    uploader->process(
        segment.path, segment.firstPacketIndex, true,
        [tally = tally](cloud::FileUploadOutcome outcome) { tally->uploadEnded(segmentOutcomeOf(outcome)); });
}

bool SegmentUploads::receivedEmptySegment() const {
    return uploader->exceptionType() == cloud::StreamingUploaderError::NoDataReceived;
}

}  // namespace brisel::workflows
