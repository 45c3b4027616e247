/*
 * Sends one collection's status to the cloud, and its progress replies to the browser.
 * reportCollectionStatus sends a PATCH through the shared collection service and returns at once.
 * Its completion logs the outcome and then calls the route's answered callback.
 * OrderedStatusReports queues reports under a mutex and passes one at a time to
 * reportCollectionStatus; the completion of each report starts the next one through answeredOne.
 * CollectionReporter builds websocket replies that carry the project id, and the collection id
 * once it is set, and it prefixes log lines with the link's name.
 */
#include "workflows/collection/collection_reporter.h"

#include <utility>

#include "cloud/services.h"
#include "common/enum_raw_values.h"
#include "common/logger.h"
#include "frame/replies.h"

namespace brisel::workflows {

using common::logger;

void reportCollectionStatus(const cloud::CollectionEndpoint::StatusUpdate& update, std::string failureText,
                            std::optional<std::string> successText, StatusReportRoute route) {
    // The endpoint is built once, so its request can be taken with the route's own cloud access
    // or, when the route names none, without one.
    const auto endpoint = cloud::CollectionEndpoint::updateDataCollectionStatus(update);
    cloud::CollectionService::shared().patch<cloud::DataCollectionStatusResponse>(
        route.access ? endpoint.request(*route.access) : endpoint.request(),
        [failureText = std::move(failureText), successText = std::move(successText),
         answered = std::move(route.answered)](cloud::APIResult<cloud::DataCollectionStatusResponse> result) {
            if (!result) {
                logger().error(failureText + cloud::describe(result.error()));
            } else if (successText) {
                logger().info(*successText);
            }
            // Runs after the logging whatever the outcome, with true only when the call succeeded.
            // An empty callback is skipped.
            if (answered) {
                answered(result.has_value());
            }
        });
}

OrderedStatusReports::OrderedStatusReports(std::int64_t collectionID, cloud::CloudAccess access)
    : collection(collectionID), cloudAccess(std::move(access)) {}

void OrderedStatusReports::report(cloud::DataCollectionStatusStringResponse status, std::int64_t errorCode,
                                  std::string description, std::string failureText,
                                  std::optional<std::string> successText,
                                  std::function<void(bool accepted)> answered) {
    {
        std::lock_guard lock(mutex);
        waiting.push_back({{collection, errorCode, status, std::move(description)},
                           std::move(failureText),
                           std::move(successText),
                           std::move(answered)});
    }
    // Runs outside the lock. It returns at once while another report is in flight, which leaves
    // this one queued until answeredOne sends it.
    sendNext();
}

void OrderedStatusReports::sendNext() {
    Pending next;
    {
        std::lock_guard lock(mutex);
        // inFlight allows one sender at a time. With reports A and B queued, A goes now and B
        // waits until A's reply reaches answeredOne.
        if (inFlight || waiting.empty()) {
            return;
        }
        // Set under the same lock as the pop, so two threads calling sendNext cannot both take a
        // report.
        inFlight = true;
        next = std::move(waiting.front());
        waiting.pop_front();
    }
    reportCollectionStatus(
        next.update, std::move(next.failureText), std::move(next.successText),
        {cloudAccess, [self = shared_from_this(), answered = std::move(next.answered)](bool accepted) {
             if (answered) {
                 answered(accepted);
             }
             // Runs after the caller's callback, so a report queued from inside that callback
             // still waits its turn and is then sent by answeredOne.
             self->answeredOne();
         }});
}

void OrderedStatusReports::answeredOne() {
    {
        std::lock_guard lock(mutex);
        // Cleared before sendNext is called; otherwise sendNext would still see a report in
        // flight, and the chain would stop.
        inFlight = false;
    }
    sendNext();
}

CollectionReporter::CollectionReporter(std::shared_ptr<frame::WebSocket> connection, std::int64_t project,
                                       common::DataCollectionType link)
    : socket(std::move(connection)), projectID(project), prefix(std::string(common::rawValue(link)) + ": ") {}

void CollectionReporter::send(BriselDataCollectionResponseStatus status,
                              std::optional<std::string_view> message) const {
    BriselDataCollectionResponse payload;
    payload.status = status;
    payload.data.projectID = projectID;
    // An optional: replies sent before setCollectionID leave the id unset.
    payload.data.collectionID = collectionID;
    if (message) {
        payload.data.message = std::string(*message);
    }
    socket->write(frame::featureReply(std::move(payload)));
}

void CollectionReporter::notifyStatus(cloud::DataCollectionStatusStringResponse status,
                                      const std::string& what, std::int64_t errorCode,
                                      std::string description, StatusReportRoute route) const {
    logger().info(line("Notifying API of " + what));
    // If the collection id is still unset, the update carries 0.
    reportCollectionStatus({collectionID.value_or(0), errorCode, status, std::move(description)},
                           line("Failed to notify API of " + what + " due to error "),
                           line("API notified of " + what), std::move(route));
}

}  // namespace brisel::workflows
