/*
 * Builds the live-classification replies and writes each one on the given websocket through
 * frame::featureReply: predictions go out as CONNECTED with their message map, failures as ERROR
 * with the reason string, and WiFi predictions as "classify_wifi" CONNECTED.
 */
#include "workflows/classification/classification_replies.h"

#include <utility>

#include "frame/replies.h"
#include "workflows/classification/classification_messages.h"

namespace brisel::workflows {

void sendClassification(frame::WebSocket& ws, const PredictionMessage& message) {
    BriselClassificationResponse reply;
    reply.status = BriselClassificationResponseStatus::connected;
    reply.data = BriselClassificationResponseData{message};
    ws.write(frame::featureReply(reply));
}

void sendClassificationFailure(frame::WebSocket& ws, std::string reason) {
    BriselClassificationResponse reply;
    reply.status = BriselClassificationResponseStatus::error;
    reply.data = BriselClassificationResponseError{std::move(reason)};
    ws.write(frame::featureReply(reply));
}

// A run's last reply is its failure reason if it has one; otherwise its last prediction is sent
// again, empty for a run stopped before its loop, so a stopped run also ends on CONNECTED.
void sendClassificationEnd(frame::WebSocket& ws, const ClassificationEnd& end) {
    if (end.failure) {
        sendClassificationFailure(ws, *end.failure);
    } else {
        sendClassification(ws, end.lastMessage);
    }
}

void sendWifiClassification(frame::WebSocket& ws, const PredictionMessage& message) {
    BriselClassificationWifiResponse reply;
    reply.status = BriselClassificationWifiResponseStatus::connected;
    reply.data = BriselClassificationWifiResponseData{message};
    ws.write(frame::featureReply(reply));
}

}  // namespace brisel::workflows
