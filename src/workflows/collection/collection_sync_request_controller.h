// The controller of "collectionSyncRequest": uploads the segment files that earlier recordings left in
// a collection's folder and reports the outcome to the cloud and the browser.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "cloud/streaming_uploader.h"
#include "frame/websocket.h"
#include "workflows/collection/collection_folder_claims.h"
#include "workflows/collection/collection_messages.h"
#include "workflows/collection/collection_reporter.h"
#include "workflows/collection/recording_tally.h"
#include "workflows/workflow_route.h"

namespace brisel::workflows {

// A workflow controller (workflows/workflow_route.h).
class CollectionSyncRequestController final
    : public std::enable_shared_from_this<CollectionSyncRequestController> {
  public:
    CollectionSyncRequestController(std::shared_ptr<frame::WebSocket> connection, CollectionSyncRequest data);

    static constexpr std::string_view kWorkflowLabel = "com.velko.brisel_core.CollectionSync";

    // Logs "Collection sync request received". Websocket thread.
    bool receive();
    // "ERROR" with `message`. Any thread.
    void refuse(const std::string& message) const;

    // For a collection without a folder of local files: answers as the sync would (see
    // answerNothingToUpload) and returns true. False, with nothing sent, when the folder is there. A
    // thread of the global queues.
    bool answerAtOnce() const;

    // Runs the sync in `place` and returns at once, so that the connection's
    // other requests are served meanwhile. The request's host and port, with its auth token, become the
    // cloud in force (see useCloudOfSchemelessRequest), and every upload and report of the sync goes
    // to that cloud, whatever a later request puts in force. The sync claims the collection's folder
    // while its uploads run; a folder claimed already (by a recording or another sync) is left alone,
    // with an "ERROR" that says its files are being uploaded and no report to the cloud. Websocket
    // thread.
    //
    // Every sync that started uploads ends with the status that holds, sent once the cloud answered
    // its UPLOAD: DONE when every upload succeeded, ERROR (-1, what is kept for a later sync) when one
    // failed; a file that was empty or unreadable was reported by its uploader. Uploads that outlive the
    // wait get the browser's "Incomplete upload" reply at once and the status when they end; a DONE
    // sent then marks the collection as uploaded (see answerNothingToUpload). No second reply follows.
    // Any thread.
    void start(WorkflowPlace place);

    // The folder of `collectionID`'s files: the private temporary folder, "velko_brisel_collection",
    // the id in decimal. Errors: the private temporary folder cannot be had.
    static tl::expected<std::filesystem::path, std::string> getCollectionFolderURL(std::int64_t collectionID);

    // Hands every sample file of the folder to an uploader of its own (reporting "Syncing collection"
    // and, through `reports`, the status UPLOAD with the first one), and so the whole packets of every
    // temporary file that names its first packet index (left by a recording that never ended), and
    // deletes every other entry; an empty folder is deleted. Every upload counts in `tally` until it
    // ends. `claim`, the caller's claim of the folder, is kept by every uploader made for as long as it
    // uploads. Every upload goes to the cloud of `reports`. Errors: the text of a listing or removal failure,
    // which ends the scan. Blocks 0.1 s per entry.
    tl::expected<std::vector<std::shared_ptr<cloud::StreamingUploader>>, std::string> uploadFilesInFolder(
        const std::filesystem::path& collectionFolderURL, std::int64_t collectionID,
        CollectionFolderClaims::Claim& claim, OrderedStatusReports& reports,
        const std::shared_ptr<RecordingTally>& tally) const;

  private:
    // The folder of the collection's local files; none, after answering as answerNothingToUpload does,
    // when there is none.
    std::optional<std::filesystem::path> folderToSync() const;
    void sync() const;
    // The answer to a sync that finds no file to upload: "SUCCESS" for a collection whose uploads this
    // service finished after their wait (see UploadedCollections), otherwise "ERROR".
    void answerNothingToUpload(std::int64_t collectionID) const;
    void responseMessage(frame::BriselStringResponseStatus status, const std::string& message) const;

    std::shared_ptr<frame::WebSocket> ws;
    CollectionSyncRequest collectionSyncRequest;
};

}  // namespace brisel::workflows
