/*
 * Answers a collection sync request by uploading the files left in the collection's local folder
 * to the cloud that the request names. start runs sync in the given workflow place. sync finds and
 * claims the folder, lets uploadFilesInFolder hand each eligible file to its own
 * StreamingUploader, and then waits on a RecordingTally until every upload has ended. Cloud status
 * reports for a sync go through one OrderedStatusReports queue, so UPLOAD is sent before the final
 * DONE or ERROR. Browser replies go out through responseMessage. When uploads outlast the wait,
 * the browser gets an error at once, and reportSyncOutcome runs later from the tally's callback.
 */
#include "workflows/collection/collection_sync_request_controller.h"

#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "cloud/authorization.h"
#include "common/logger.h"
#include "common/paths.h"
#include "common/time_scale.h"
#include "device/samples/sample_file.h"
#include "device/samples/sample_reader.h"
#include "frame/replies.h"
#include "workflows/cloud_access.h"
#include "workflows/collection/collection_folder_claims.h"
#include "workflows/collection/collection_reporter.h"
#include "workflows/collection/sample_file_index.h"
#include "workflows/collection/uploaded_collections.h"
#include "workflows/workflow_route.h"

namespace brisel::workflows {
namespace {

using common::logger;
using frame::BriselStringResponseStatus;
using namespace std::chrono_literals;

// The pause after each folder entry, scaled through common::scaled like the wait limit.
constexpr auto kEntryPause = 100ms;
// The longest time sync waits for its uploads before answering the browser. Uploads that end later
// are reported through whenSettled.
constexpr auto kWaitLimit = 60s;

// The first packet index of a temporary file with one in its name, which a recording that never ended
// (the service crashed or the power went) left behind: its whole packets are uploaded as a segment.
// None for such a file without a whole packet and for every other entry.
std::optional<std::int64_t> leftByUnfinishedRecording(const std::filesystem::path& entry) {
    // Only a file name that carries a first packet index qualifies. Any other name returns none
    // before the file is touched.
    const auto index = device::temporaryFileFirstPacketIndex(entry.filename().string());
    if (!index) {
        return std::nullopt;
    }
    // A failed cut is only logged, and the file is still uploaded uncut.
    if (auto cut = device::keepWholePackets(entry); !cut) {
        logger().warning("Could not cut " + entry.string() + " after its last whole packet (" + cut.error() +
                         "); it is uploaded as it is");
    }
    std::error_code error;
    // A size error does not count as empty, so such a file is still uploaded. A file cut down to
    // zero bytes returns none, and uploadFilesInFolder then deletes it as not meant to upload.
    if (std::filesystem::file_size(entry, error) == 0 && !error) {
        return std::nullopt;
    }
    logger().info("File " + entry.filename().string() +
                  " was left by a recording that did not end; it is "
                  "uploaded as the segment of first packet index " +
                  std::to_string(*index));
    return index;
}

// "1 file" or "3 files".
std::string files(int count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

// Reports the status that holds once the uploads of a sync have all ended with `counts`: DONE when
// every one succeeded, ERROR with what is kept when one failed; a file that was empty or unreadable
// was reported by its uploader. `late` when the uploads outlived the wait: a DONE then marks the
// collection as uploaded. True when every upload succeeded.
bool reportSyncOutcome(std::int64_t id, const RecordingTally::Counts& counts, bool late,
                       OrderedStatusReports& reports) {
    const std::string idText = std::to_string(id);
    // When there is no problem text, the outcome counts as full success and DONE is queued.
    const auto problems = recordingProblems(counts);
    if (!problems) {
        if (late) {
            logger().info("The uploads of collection " + idText +
                          " that outlived the wait have all succeeded");
        }
        reports.report(cloud::DataCollectionStatusStringResponse::DONE, 200, "",
                       "Failed to notify API of done status due to error ", "API notified of done status",
                       [id, late](bool accepted) {
                           if (late && accepted) {
                               UploadedCollections::shared().remember(id);
                           }
                       });
        // Logged when the DONE is queued, not when it is answered; the queue logs the reply later.
        logger().info("API notified of completed sync");
        return true;
    }
    // Failed uploads get an ERROR with code -1 and the problem text. With only empty or unreadable
    // files, nothing is reported here; for example, 1 empty and 2 unreadable files log "3 files".
    if (counts.failed > 0) {
        reports.report(cloud::DataCollectionStatusStringResponse::ERROR, -1, *problems,
                       "Failed to set status due to error ", "Status set to error");
        logger().info("API notified of incomplete sync");
        return false;
    }
    logger().info("Collection " + idText + ": " + files(counts.empty + counts.unreadable) +
                  " could not be uploaded and their uploads have reported them");
    return false;
}

}  // namespace

CollectionSyncRequestController::CollectionSyncRequestController(std::shared_ptr<frame::WebSocket> connection,
                                                                 CollectionSyncRequest data)
    : ws(std::move(connection)), collectionSyncRequest(std::move(data)) {}

bool CollectionSyncRequestController::receive() {
    logger().info("Collection sync request received");
    return true;
}

void CollectionSyncRequestController::refuse(const std::string& message) const {
    responseMessage(BriselStringResponseStatus::error, message);
}

void CollectionSyncRequestController::start(WorkflowPlace place) {
    // The captured shared pointer keeps the controller alive while sync runs after start has
    // returned.
    std::move(place).start([self = shared_from_this()] { self->sync(); });
}

tl::expected<std::filesystem::path, std::string> CollectionSyncRequestController::getCollectionFolderURL(
    std::int64_t collectionID) {
    auto temporary = common::privateTempFolder();
    if (!temporary) {
        return tl::unexpected(temporary.error());
    }
    return *temporary / device::SampleReader::collectionsFolderName / std::to_string(collectionID);
}

bool CollectionSyncRequestController::answerAtOnce() const {
    // folderToSync has already answered the browser when there is no folder, so a true result
    // needs no further reply.
    return !folderToSync();
}

std::optional<std::filesystem::path> CollectionSyncRequestController::folderToSync() const {
    const std::int64_t id = collectionSyncRequest.collectionID;
    auto folder = getCollectionFolderURL(id);
    std::error_code error;
    // An error from is_directory counts the same as a missing folder.
    if (folder && std::filesystem::is_directory(*folder, error)) {
        return std::move(*folder);
    }
    if (!folder) {
        logger().error("Cannot look for the files of collection " + std::to_string(id) + ": " +
                       folder.error());
    }
    // Reached both when the folder path cannot be built and when the folder is absent.
    answerNothingToUpload(id);
    return std::nullopt;
}

void CollectionSyncRequestController::sync() const {
    // The folder is checked again here. When it is gone, folderToSync has already answered, and
    // the sync ends.
    const auto folder = folderToSync();
    if (!folder) {
        return;
    }
    const std::int64_t id = collectionSyncRequest.collectionID;
    const std::string idText = std::to_string(id);
    std::error_code error;
    // The files and the token go only to the cloud that the request names.
    const cloud::CloudAccess access = useCloudOfSchemelessRequest(
        collectionSyncRequest.host, collectionSyncRequest.port, collectionSyncRequest.authToken);
    // The folder is this sync's while its uploads run: a second sync of the collection meanwhile, like
    // a sync during a recording, leaves it alone.
    auto claim = CollectionFolderClaims::shared().claimIfFree(id);
    // A failed claim ends the sync before any upload or cloud report.
    if (!claim) {
        logger().info("Collection " + idText +
                      " is being recorded or uploaded by this service; its files are left to it.");
        responseMessage(BriselStringResponseStatus::error,
                        "The data collection files of collection " + idText +
                            " are being uploaded; sync the collection again when that has ended");
        return;
    }
    // One ordered queue per sync keeps UPLOAD, which is sent with the first uploader, ahead of the
    // final status. The tally is shared so that upload callbacks and a late whenSettled can still
    // use it.
    const auto reports = std::make_shared<OrderedStatusReports>(id, access);
    const auto tally = std::make_shared<RecordingTally>();
    const auto uploaders = uploadFilesInFolder(*folder, id, *claim, *reports, tally);
    // A listing or removal error is still reported to the cloud as ERROR before the browser is
    // answered.
    if (!uploaders) {
        reports->report(cloud::DataCollectionStatusStringResponse::ERROR, -1, uploaders.error(),
                        "Failed to set status due to error ", "Status set to error");
        logger().error("Unable to upload sensor files. Error: " + uploaders.error());
        responseMessage(BriselStringResponseStatus::error,
                        "Error uploading data collection files for collection " + idText);
        return;
    }
    // No uploader means the folder was empty or held only deleted entries, so the answer is the
    // same as when no folder exists.
    if (uploaders->empty()) {
        logger().info("API notified of no sync");
        answerNothingToUpload(id);
        return;
    }
    // Blocks this thread for at most the scaled 60 s limit.
    const bool settled =
        tally->waitUntilSettled(std::chrono::steady_clock::now() + common::scaled(kWaitLimit));
    // An upload leaves the folder of a claimed collection in place: once empty, this sync removes it.
    std::filesystem::remove(*folder, error);
    // reportSyncOutcome runs here only when every upload ended in time; an unsettled sync reports
    // later instead.
    if (settled && reportSyncOutcome(id, tally->counts(), false, *reports)) {
        responseMessage(BriselStringResponseStatus::success,
                        "Uploaded data collection files to collection " + idText);
        return;
    }
    // Reached both for a failed outcome and for a timeout.
    responseMessage(BriselStringResponseStatus::error,
                    "Incomplete upload of data collection files for collection " + idText);
    if (!settled) {
        logger().info("Uploads of collection " + idText +
                      " still run after the wait for them; the collection's status is sent when they end");
        // reports and id are captured by value, so the queue outlives this call until the late
        // outcome is sent. The lambda does not hold the controller.
        tally->whenSettled([id, reports](const RecordingTally::Counts& counts) {
            reportSyncOutcome(id, counts, true, *reports);
        });
    }
}

void CollectionSyncRequestController::answerNothingToUpload(std::int64_t collectionID) const {
    const std::string idText = std::to_string(collectionID);
    if (UploadedCollections::shared().contains(collectionID)) {
        logger().info("The files of collection " + idText +
                      " were all uploaded after the wait for them had ended; none is left");
        responseMessage(
            BriselStringResponseStatus::success,
            "All data collection files of collection " + idText + " are uploaded; none is left to upload");
        return;
    }
    responseMessage(BriselStringResponseStatus::error,
                    "No local data collection files to upload for collection " + idText);
}

tl::expected<std::vector<std::shared_ptr<cloud::StreamingUploader>>, std::string>
CollectionSyncRequestController::uploadFilesInFolder(const std::filesystem::path& collectionFolderURL,
                                                     std::int64_t collectionID,
                                                     CollectionFolderClaims::Claim& claim,
                                                     OrderedStatusReports& reports,
                                                     const std::shared_ptr<RecordingTally>& tally) const {
    const std::string idText = std::to_string(collectionID);
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    // increment(error) is used instead of ++, so a failure during the listing sets error instead
    // of throwing. The loop stops at the first such failure.
    for (std::filesystem::directory_iterator it(collectionFolderURL, error), end; !error && it != end;
         it.increment(error)) {
        entries.push_back(it->path());
    }
    if (error) {
        return tl::unexpected("The folder " + collectionFolderURL.string() +
                              " could not be listed: " + error.message());
    }
    // An empty folder is removed and gives an empty uploader list, which sync answers as nothing
    // to upload.
    if (entries.empty()) {
        logger().info("Empty collection folder, deleting folder.");
        // remove returning false without an error means the folder was already gone, and that is
        // not treated as a failure.
        if (!std::filesystem::remove(collectionFolderURL, error) && error) {
            return tl::unexpected("The folder " + collectionFolderURL.string() +
                                  " could not be removed: " + error.message());
        }
        return std::vector<std::shared_ptr<cloud::StreamingUploader>>{};
    }
    std::vector<std::shared_ptr<cloud::StreamingUploader>> uploaders;
    for (const auto& entry : entries) {
        const std::string name = entry.filename().string();
        // A sample file name gives its index directly. Only when it does not is the temporary-file
        // check made, and that check may cut the file.
        std::optional<std::int64_t> index = sampleFileIndex(name);
        if (!index) {
            index = leftByUnfinishedRecording(entry);
        }
        if (index) {
            cloud::UploaderSettings settings = CollectionFolderClaims::uploaderSettings();
            // Each uploader targets the queue's cloud, the one the request named, not whichever
            // cloud is in force later.
            settings.access = reports.access();
            auto uploader =
                cloud::StreamingUploader::create(collectionID, collectionSyncRequest.projectID,
                                                 collectionSyncRequest.deviceKind, std::move(settings));
            uploaders.push_back(uploader);
            // The claim lasts while this uploader runs, so the folder stays claimed after sync
            // returns.
            claim.keepWhileUploading(uploader);
            // Only the first uploadable file sends the "Syncing" reply and the UPLOAD status, so
            // each goes once per sync.
            if (uploaders.size() == 1) {
                responseMessage(BriselStringResponseStatus::message, "Syncing collection " + idText);
                reports.report(cloud::DataCollectionStatusStringResponse::UPLOAD, 200, "",
                               "Failed to notify API of upload status due to error ",
                               "API notified of upload status");
            }
            // Counted before process starts, so the tally cannot settle between the start of an
            // upload and a fast completion.
            tally->uploadStarted();
            uploader->process(entry, *index, true, [tally](cloud::FileUploadOutcome outcome) {
                // The callback copies the tally pointer, which keeps the tally alive for uploads
                // that end after the wait.
                tally->uploadEnded(segmentOutcomeOf(outcome));
            });
        } else {
            logger().info("File " + name + " is not meant to upload, deleting.");
            // A deletion failure ends the scan; later entries are neither uploaded nor deleted.
            if (!std::filesystem::remove(entry, error) && error) {
                return tl::unexpected("The file " + entry.string() +
                                      " could not be removed: " + error.message());
            }
        }
        // Every entry is followed by a pause, including the last one. For example, 20 entries take
        // at least 2 s unscaled.
        std::this_thread::sleep_for(common::scaled(kEntryPause));
    }
    return uploaders;
}

void CollectionSyncRequestController::responseMessage(BriselStringResponseStatus status,
                                                      const std::string& message) const {
    frame::BriselStringResponse payload;
    payload.command = frame::BriselStringCommand::collectionSync;
    payload.status = status;
    payload.data = {{"message", message}};
    ws->write(frame::featureReply(std::move(payload)));
}

}  // namespace brisel::workflows
