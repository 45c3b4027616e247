// What a data collection tells the browser, the log and the cloud about itself: its progress replies,
// its log lines (prefixed with the link's name) and the status reports of its collection.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/authorization.h"
#include "cloud/endpoints.h"
#include "common/data_collection_type.h"
#include "frame/websocket.h"
#include "workflows/collection/collection_messages.h"

namespace brisel::workflows {

// Where a status report goes and what follows its reply.
struct StatusReportRoute {
    // The cloud of the report; none: the one in force.
    std::optional<cloud::CloudAccess> access;
    // Called once the reply (or the failure) has been logged, on the thread of the completion, with
    // whether the cloud took the status.
    std::function<void(bool accepted)> answered;
};

// Sets a collection's data-collection status without waiting for the reply, which is only logged: a
// failure at error as `failureText` followed by the error, a success at info as `successText` when
// given. Any thread.
void reportCollectionStatus(const cloud::CollectionEndpoint::StatusUpdate& update, std::string failureText,
                            std::optional<std::string> successText = std::nullopt,
                            StatusReportRoute route = {});

// The status reports of one collection to one cloud, sent one after the other: each leaves once the
// cloud has answered the one before (or the call failed), so that the last one sent is the status that
// holds. Always held by std::shared_ptr (the replies keep it alive). Any thread.
class OrderedStatusReports : public std::enable_shared_from_this<OrderedStatusReports> {
  public:
    OrderedStatusReports(std::int64_t collectionID, cloud::CloudAccess access);

    // Reports `status` as reportCollectionStatus does, once the reports sent before it are answered;
    // `answered` (may be empty) as in StatusReportRoute.
    void report(cloud::DataCollectionStatusStringResponse status, std::int64_t errorCode,
                std::string description, std::string failureText, std::optional<std::string> successText,
                std::function<void(bool accepted)> answered = {});

    // The cloud of the reports.
    const cloud::CloudAccess& access() const { return cloudAccess; }

  private:
    struct Pending {
        cloud::CollectionEndpoint::StatusUpdate update;
        std::string failureText;
        std::optional<std::string> successText;
        std::function<void(bool accepted)> answered;
    };

    // Sends the first waiting report when none is in flight. Takes the lock.
    void sendNext();
    // The report in flight was answered: the next one may go. Takes the lock.
    void answeredOne();

    const std::int64_t collection;
    const cloud::CloudAccess cloudAccess;
    std::mutex mutex;
    std::deque<Pending> waiting;  // guarded by mutex
    bool inFlight = false;        // guarded by mutex
};

// The replies and log lines of one collection. Copyable; any thread.
class CollectionReporter {
  public:
    CollectionReporter(std::shared_ptr<frame::WebSocket> connection, std::int64_t projectID,
                       common::DataCollectionType link);

    // Writes a "datacollection" progress reply with `status` and, when given, `message`; it carries
    // the collection id once one is set.
    void send(BriselDataCollectionResponseStatus status,
              std::optional<std::string_view> message = std::nullopt) const;

    // Every later reply carries `id`.
    void setCollectionID(std::int64_t id) { collectionID = id; }

    // `text` with the link's prefix ("USB: ", "WIFI: ", "BLUETOOTH: ").
    std::string line(std::string_view text) const { return prefix + std::string(text); }

    // Reports `status` with `errorCode` and `description` for the collection (the id must be set)
    // along `route`, logging "Notifying API of <what>" first and the outcome as "API notified of
    // <what>" or "Failed to notify API of <what> due to error ...".
    void notifyStatus(cloud::DataCollectionStatusStringResponse status, const std::string& what,
                      std::int64_t errorCode = 200, std::string description = "",
                      StatusReportRoute route = {}) const;

    const std::shared_ptr<frame::WebSocket>& connection() const { return socket; }

  private:
    std::shared_ptr<frame::WebSocket> socket;
    std::int64_t projectID;
    std::string prefix;
    std::optional<std::int64_t> collectionID;
};

}  // namespace brisel::workflows
