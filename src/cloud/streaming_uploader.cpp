/*
 * Checks each sample file handed in and either starts its background upload or reports to the
 * cloud why it cannot be sent. `process` takes one snapshot of the cloud access, checks the file's
 * metadata and, for an empty or unreadable file, sets the atomic flags and calls `reportFailure`,
 * which sends a status change and a notification through that same access. Otherwise it joins the
 * base origin with the collection path and hands the file, the dispatch group and the `ended`
 * callback to `FileUploader`. `filesInFlight` goes up at the start of every `process` call;
 * `processEnded` brings it back down when no upload started, and `uploadEnded` does so otherwise.
 */
#include "cloud/streaming_uploader.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "cloud/base_url.h"
#include "cloud/endpoints.h"
#include "cloud/file_uploader.h"
#include "cloud/services.h"
#include "common/enum_raw_values.h"
#include "common/logger.h"
#include "common/peer_text.h"

namespace brisel::cloud {

namespace {

using common::logger;

// Why a saved file cannot be uploaded: it is empty, or the reason it cannot be read.
enum class FileCheck { uploadable, empty, unreadable };

// Default-constructed means uploadable with no reason, so `return {}` in `checkFile` reports an
// uploadable file.
struct CheckedFile {
    FileCheck check = FileCheck::uploadable;
    std::string reason;  // for `unreadable`
};

// Only metadata is read, through stat, which follows symbolic links; the file itself is not opened
// here.
CheckedFile checkFile(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        // errno is captured at once, before building the message strings can make other calls that
        // change it.
        const std::error_code error(errno, std::generic_category());
        return {FileCheck::unreadable,
                "The file " + file.filename().string() + " could not be read: " + error.message()};
    }
    // A directory, FIFO or socket at the path counts as unreadable, with a reason naming only the
    // file name, not the whole path.
    if (!S_ISREG(status.st_mode)) {
        return {FileCheck::unreadable, "The file " + file.filename().string() + " is not a regular file"};
    }
    if (status.st_size == 0) {
        return {FileCheck::empty, {}};
    }
    return {};
}

}  // namespace

// Only 0 maps to an error; any other raw value, negative ones included, gives none.
std::optional<StreamingUploaderError> streamingUploaderErrorFromRawValue(std::int64_t rawValue) {
    if (rawValue == 0) {
        return StreamingUploaderError::NoDataReceived;
    }
    return std::nullopt;
}

std::string localizedDescription(StreamingUploaderError error) {
    return "The operation couldn't be completed. (StreamingUploaderError error " +
           std::to_string(static_cast<int>(error)) + ".)";
}

// The private `Token` can only be built inside the class, so this is the only way to construct
// one; `make_shared` can still call the public constructor because it receives the token.
std::shared_ptr<StreamingUploader> StreamingUploader::create(std::int64_t collectionId,
                                                             std::int64_t projectId,
                                                             common::DeviceKind deviceKind,
                                                             UploaderSettings settings) {
    return std::make_shared<StreamingUploader>(Token{}, collectionId, projectId, deviceKind,
                                               std::move(settings));
}

StreamingUploader::StreamingUploader(Token /*token*/, std::int64_t collectionId, std::int64_t projectId,
                                     common::DeviceKind deviceKind, UploaderSettings settings)
    : collection(collectionId),
      project(projectId),
      boardKind(deviceKind),
      uploaderSettings(std::move(settings)) {}

// Read from `noDataReceived` alone, which is never cleared, so once an empty file was seen the
// answer stays `NoDataReceived`.
std::optional<StreamingUploaderError> StreamingUploader::exceptionType() const {
    if (noDataReceived.load()) {
        return StreamingUploaderError::NoDataReceived;
    }
    return std::nullopt;
}

void StreamingUploader::process(const std::filesystem::path& srcPath, std::int64_t firstPacketIndex,
                                bool asyncUpload, FileUploadEnded ended) {
    // Counted before any check, so `streamerRunning()` is true from the first moment; every return
    // path below has to end in `processEnded` or in an upload that later calls `uploadEnded`.
    filesInFlight.fetch_add(1);
    logger().info("Processing file: file://" + srcPath.string());
    // One snapshot for everything this file sends: the upload's address and credential, or the failure
    // reports, always go to one cloud.
    const CloudAccess access = accessOf(uploaderSettings);
    // Entered once here; the early exits leave it in `processEnded`, otherwise it moves into the
    // uploader still entered.
    auto group = std::make_shared<common::DispatchGroup>();
    group->enter();

    const CheckedFile checked = checkFile(srcPath);
    if (checked.check == FileCheck::empty) {
        // `stopped` is set before the reports go out, while `noDataReceived` is set only after
        // `reportFailure` has been called.
        stopped.store(true);
        logger().error("Incoming data is empty from " + std::string{common::rawValue(boardKind)});
        reportFailure(localizedDescription(StreamingUploaderError::NoDataReceived), access);
        noDataReceived.store(true);
        // Reported once: kept, the file would report the same failure at every later sync.
        std::error_code removeError;
        // remove returns false both when the file is already gone (error stays clear) and when
        // removal fails; only the second case is logged.
        if (!std::filesystem::remove(srcPath, removeError) && removeError) {
            logger().error("Could not remove the empty file " + srcPath.string() + ": " +
                           removeError.message() + "; remove it by hand");
        }
        processEnded(*group, FileUploadOutcome::empty, ended);
        return;
    }
    // Unlike an empty file, an unreadable one is left on disk; its failure is reported again if it
    // is handed in again.
    if (checked.check == FileCheck::unreadable) {
        logger().error(checked.reason + "; it is not uploaded");
        stopped.store(true);
        reportFailure(checked.reason, access);
        unreadableFile.store(true);
        processEnded(*group, FileUploadOutcome::unreadable, ended);
        return;
    }

    // An invalid base address reports nothing to the cloud and sets no flag; the outcome is
    // `failed`, so the file stays for a later sync.
    const auto base = parseBaseURL(access.baseURL);
    if (!base) {
        logger().error("Cannot upload " + srcPath.string() + ": the REST base address " +
                       common::peerTextForLog(access.baseURL, common::PeerTextForm::quoted) +
                       " is invalid: " + base.error() + "; the file stays for a later collection sync");
        logger().info("Failed upload: " + srcPath.string());
        processEnded(*group, FileUploadOutcome::failed, ended);
        return;
    }
    logger().info("Uploading sensors.bin to collection id " + std::to_string(collection));
    const std::string endpointURL =
        base->origin() + CollectionEndpoint::createCollectionInstanceJSON(collection).path();
    // `shared_from_this` requires that the uploader was made by `create`; the shared pointer it
    // returns keeps the uploader alive for the upload.
    FileUploader().uploadFile(shared_from_this(), std::move(group), srcPath, endpointURL,
                              "first_packet_index=" + std::to_string(firstPacketIndex), access, asyncUpload,
                              std::move(ended));
}

void StreamingUploader::processEnded(common::DispatchGroup& group, FileUploadOutcome outcome,
                                     const FileUploadEnded& ended) {
    // The group is left and the counter lowered before `ended` runs, so the callback already sees
    // `streamerRunning()` not counting this file.
    group.leave();
    filesInFlight.fetch_sub(1);
    if (ended) {
        ended(outcome);
    }
}

// Both requests are sent with the one `access` the caller snapshotted; neither waits for the
// other, and their replies only reach the log, so a failed report changes no state.
void StreamingUploader::reportFailure(const std::string& description, const CloudAccess& access) const {
    logger().info("Setting status to error");
    const CollectionEndpoint::StatusUpdate status{collection, 0, DataCollectionStatusStringResponse::ERROR,
                                                  description};
    CollectionService(uploaderSettings.client)
        .patch<DataCollectionStatusResponse>(
            CollectionEndpoint::updateDataCollectionStatus(status).request(access),
            [](APIResult<DataCollectionStatusResponse> result) {
                if (result) {
                    logger().info("Status set to error");
                } else {
                    logger().error("Failed to set status due to error " + describe(result.error()));
                }
            });

    logger().info("Creating a new notification");
    // The notification goes to the project and lists this one collection's id.
    const NotificationsEndpoint::NewNotification notification{project,
                                                              "Data Collection",
                                                              description,
                                                              "FAILED",
                                                              true,
                                                              std::nullopt,
                                                              std::vector<std::int64_t>{collection}};
    NotificationsService(uploaderSettings.client)
        .post<NotificationsResponse>(
            NotificationsEndpoint::createNotification(notification).request(access),
            [](APIResult<NotificationsResponse> result) {
                if (result) {
                    logger().info("Notification created");
                } else {
                    logger().error("Failed to create notification with error " + describe(result.error()));
                }
            });
}

}  // namespace brisel::cloud
