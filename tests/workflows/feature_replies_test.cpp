/*
 * Checks the exact JSON text that featureReply and encodeReply produce for the reply payloads of
 * the flash, contamination, data-collection, latency, string and classification features. Each
 * payload is wrapped in an outer desktopClientResponse with status MESSAGE. The tests show when a
 * payload's data is written as an empty object, left out, or written with its optional fields
 * dropped, and that encoded data-collection text decodes back to the same payload. They also show
 * that NaN, infinity, or text that is not valid UTF-8, in values or in map keys, makes encoding
 * fail instead of giving text.
 */
#include <gtest/gtest.h>

#include <limits>

#include "frame/replies.h"
#include "workflows/checks/checks_messages.h"
#include "workflows/classification/classification_messages.h"
#include "workflows/collection/collection_messages.h"
#include "workflows/flash/flash_messages.h"

namespace brisel::workflows {
namespace {

using frame::BriselStringCommand;
using frame::BriselStringResponse;
using frame::BriselStringResponseStatus;
using frame::encodeReply;
using frame::featureReply;

// Encodes the reply and records any failure with its description. It then returns an empty string,
// so the caller's EXPECT_EQ shows a readable mismatch instead of dereferencing a failed result.
template <class Payload>
std::string textOf(const frame::BriselResponse<Payload>& reply) {
    auto text = encodeReply(reply);
    EXPECT_TRUE(text) << text.error().describe();
    return text ? *text : std::string();
}

TEST(FeatureRepliesTest, FlashStartHasAnEmptyDataObject) {
    // An empty flash data still writes "data":{}, whereas the contamination reply leaves the key
    // out.
    EXPECT_EQ(
        textOf(featureReply(BriselFlashResponse{.status = BriselFlashResponseStatus::start, .data = {}})),
        R"({"command":"desktopClientResponse","status":"MESSAGE",)"
        R"("data":{"command":"flash","status":"START","data":{}}})");
    // The runId field is written as run_id, and the manual_device_reset status is written as
    // MANUAL_DEVICE_RESET.
    EXPECT_EQ(
        textOf(featureReply(BriselFlashResponse{.status = BriselFlashResponseStatus::manual_device_reset,
                                                .data = {.runId = 17, .message = "Reset"}})),
        R"({"command":"desktopClientResponse","status":"MESSAGE","data":{"command":"flash",)"
        R"("status":"MANUAL_DEVICE_RESET","data":{"run_id":17,"message":"Reset"}}})");
    // A nullopt runId is dropped, leaving only the message.
    EXPECT_EQ(
        textOf(featureReply(BriselFlashResponse{.status = BriselFlashResponseStatus::error,
                                                .data = {.runId = std::nullopt, .message = "No port"}})),
        R"({"command":"desktopClientResponse","status":"MESSAGE","data":{"command":"flash",)"
        R"("status":"ERROR","data":{"message":"No port"}}})");
}

TEST(FeatureRepliesTest, ContaminationHasNoData) {
    // The contamination payload has only a status, so its reply stops after command and status.
    EXPECT_EQ(textOf(featureReply(
                  ContaminationThresholdResponse{.status = ContaminationThresholdResponseStatus::done})),
              R"({"command":"desktopClientResponse","status":"MESSAGE",)"
              R"("data":{"command":"contamination_threshold","status":"DONE"}})");
    EXPECT_EQ(textOf(featureReply(
                  ContaminationThresholdResponse{.status = ContaminationThresholdResponseStatus::failed})),
              R"({"command":"desktopClientResponse","status":"MESSAGE",)"
              R"("data":{"command":"contamination_threshold","status":"FAILED"}})");
}

TEST(FeatureRepliesTest, DataCollectionWithEveryOptionalAbsent) {
    const BriselDataCollectionResponse payload{
        .status = BriselDataCollectionResponseStatus::startReset,
        .data = {.collected = 0, .uploaded = 0, .projectID = 4, .eventRange = {}, .final = false}};
    // With every optional absent, only collected, uploaded, final, project_id and an empty
    // event_range are written.
    EXPECT_EQ(textOf(featureReply(payload)),
              R"({"command":"desktopClientResponse","status":"MESSAGE","data":{"command":"datacollection",)"
              R"("status":"start reset","data":{"collected":0,"uploaded":0,"final":false,"project_id":4,)"
              R"("event_range":[]}}})");
}

TEST(FeatureRepliesTest, DataCollectionWithEveryOptionalPresent) {
    const BriselDataCollectionResponse payload{
        .status = BriselDataCollectionResponseStatus::deviceNotTransmitting,
        .data = {.collected = 120,
                 .uploaded = 100,
                 .message = "busy",
                 .collectionID = 31,
                 .projectID = 4,
                 .eventRange = {0.1F, 2.5F},
                 .final = true,
                 .duration = 1.25,
                 .data = std::map<std::string, std::vector<std::vector<float>>>{
                     {"accel", {{0.1F, -1.0F}, {3.0F}}}}}};
    const std::string text = textOf(featureReply(payload));
    // When present, the optionals are placed among the required fields in a fixed order: message
    // after uploaded, and duration and data before collection_id.
    EXPECT_EQ(
        text,
        R"({"command":"desktopClientResponse","status":"MESSAGE","data":{"command":"datacollection",)"
        R"("status":"NOT_TRANSMITTING","data":{"collected":120,"uploaded":100,"message":"busy","final":true,)"
        R"("duration":1.25,"data":{"accel":[[0.1,-1.0],[3.0]]},"collection_id":31,"project_id":4,)"
        R"("event_range":[0.1,2.5]}}})");
    // Decoding the text as a full reply and comparing its data checks that every field
    // round-trips.
    auto back = common::decodeJsonText<frame::BriselResponse<BriselDataCollectionResponse>>(text);
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(back->data, payload);
}

TEST(FeatureRepliesTest, LowerCaseDataCollectionStatusesKeepTheirBlank) {
    for (auto [status, raw] :
         {std::pair{BriselDataCollectionResponseStatus::finishReset, "finish reset"},
          std::pair{BriselDataCollectionResponseStatus::startWaiting, "start waiting"},
          std::pair{BriselDataCollectionResponseStatus::finishWaiting, "finish waiting"}}) {
        // rawValue and fromRawValue must map each status both ways with the blank kept.
        EXPECT_EQ(common::rawValue(status), raw);
        EXPECT_EQ(common::fromRawValue<BriselDataCollectionResponseStatus>(raw), status);
    }
    // Matching is exact, so the upper-case spelling with a blank is not a status.
    EXPECT_FALSE(common::fromRawValue<BriselDataCollectionResponseStatus>("START RESET"));
}

TEST(FeatureRepliesTest, LatencyStringAndClassificationShapes) {
    // A latency reply with default data encodes as an empty object.
    EXPECT_EQ(textOf(featureReply(
                  BriselLatencyResponse{.status = BriselLatencyResponseStatus::success, .data = {}})),
              R"({"command":"desktopClientResponse","status":"MESSAGE",)"
              R"("data":{"command":"latency","status":"SUCCESS","data":{}}})");
    // BriselStringResponse is built positionally from a command, a status and a string map. The
    // map becomes an object whose values stay strings, so "true" is quoted.
    EXPECT_EQ(textOf(featureReply(BriselStringResponse{BriselStringCommand::checkDeviceConnection,
                                                       BriselStringResponseStatus::message,
                                                       {{"wifi", "true"}}})),
              R"({"command":"desktopClientResponse","status":"MESSAGE",)"
              R"("data":{"command":"check_device_connection","status":"MESSAGE","data":{"wifi":"true"}}})");
    // An empty string map is still written as "data":{}.
    EXPECT_EQ(textOf(featureReply(BriselStringResponse{
                  BriselStringCommand::checkDependencies, BriselStringResponseStatus::done, {}})),
              R"({"command":"desktopClientResponse","status":"MESSAGE",)"
              R"("data":{"command":"check_dependencies","status":"DONE","data":{}}})");
    BriselClassificationResponseData predictions;
    predictions.message.emplace("label", common::AnyEncodable(std::string("walk")));
    predictions.message.emplace("scores", common::AnyEncodable(std::vector<float>{0.1F, 0.9F}));
    // The mixed map of a string and a float vector encodes with 0.1F shortened to 0.1.
    EXPECT_EQ(textOf(featureReply(BriselClassificationResponse{
                  .status = BriselClassificationResponseStatus::ecDone, .data = predictions})),
              R"({"command":"desktopClientResponse","status":"MESSAGE","data":{"command":"classify",)"
              R"("status":"EC_DONE","data":{"message":{"label":"walk","scores":[0.1,0.9]}}}})");
    // The error variant of the wifi reply holds only a message.
    EXPECT_EQ(textOf(featureReply(BriselClassificationWifiResponse{
                  .status = BriselClassificationWifiResponseStatus::error,
                  .data = BriselClassificationWifiResponseError{"No board"}})),
              R"({"command":"desktopClientResponse","status":"MESSAGE","data":{"command":"classify_wifi",)"
              R"("status":"ERROR","data":{"message":"No board"}}})");
}

TEST(FeatureRepliesTest, NonFiniteNumbersOrInvalidTextGiveNoText) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    BriselDataCollectionResponse withNan{.status = BriselDataCollectionResponseStatus::data,
                                         .data = {.projectID = 1, .eventRange = {1.0F, nan}}};
    auto failed = encodeReply(featureReply(withNan));
    ASSERT_FALSE(failed);
    // The failure path leads from the reply's data into the payload's data and to event_range
    // index 1, where the NaN is.
    EXPECT_EQ(failed.error().path, "data.data.event_range[1]");

    BriselDataCollectionResponse withInfinity{
        .status = BriselDataCollectionResponseStatus::data,
        .data = {.projectID = 1, .duration = std::numeric_limits<double>::infinity()}};
    // Infinity in the double duration fails just as NaN does.
    EXPECT_FALSE(encodeReply(featureReply(withInfinity)));

    BriselClassificationResponseData predictions;
    predictions.message.emplace("score", common::AnyEncodable(std::numeric_limits<double>::quiet_NaN()));
    // A NaN inside an AnyEncodable value also blocks encoding.
    EXPECT_FALSE(encodeReply(featureReply(BriselClassificationResponse{.data = predictions})));

    // The byte 0xfe can never appear in valid UTF-8, so a message holding it cannot be encoded.
    EXPECT_FALSE(encodeReply(featureReply(BriselLatencyResponse{.data = {.message = "bad \xfe byte"}})));
    // 0xc3 starts a two-byte UTF-8 sequence, but nothing follows it here, so even a map key with a
    // broken sequence makes encoding fail.
    EXPECT_FALSE(encodeReply(featureReply(BriselStringResponse{.data = {{"\xc3", "x"}}})));
}

}  // namespace
}  // namespace brisel::workflows
