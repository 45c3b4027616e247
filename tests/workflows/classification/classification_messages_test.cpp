/*
 * Checks how classification messages decode and encode. Each classification request's complete
 * text and key forms go through the shared parameterized RequestFormTest. Each reply payload,
 * wrapped by featureReply, must encode to one exact JSON text: an outer desktopClientResponse with
 * status MESSAGE whose data object holds the feature's command, its status and its own data. A
 * non-finite number anywhere in a payload must make encodeReply fail instead of giving text.
 */
#include "workflows/classification/classification_messages.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "workflows/classification/classification_message_fixtures.h"
#include "workflows/reply_text.h"

namespace brisel::workflows {
namespace {

using frame::encodeReply;
using frame::featureReply;
using namespace fixtures;

// Runs RequestFormTest once for each form that classificationRequestForms returns, and formName
// gives each case its name.
INSTANTIATE_TEST_SUITE_P(ClassificationRequests, RequestFormTest,
                         testing::ValuesIn(classificationRequestForms()), formName);

TEST(ClassificationMessagesTest, ContaminationHasNoData) {
    // A contamination reply writes only its command and status; unlike the other replies, it has
    // no "data" key at all, not even an empty object.
    EXPECT_EQ(textOf(featureReply(
                  ContaminationThresholdResponse{.status = ContaminationThresholdResponseStatus::done})),
              R"({"command":"desktopClientResponse","status":"MESSAGE",)"
              R"("data":{"command":"contamination_threshold","status":"DONE"}})");
    EXPECT_EQ(textOf(featureReply(
                  ContaminationThresholdResponse{.status = ContaminationThresholdResponseStatus::failed})),
              R"({"command":"desktopClientResponse","status":"MESSAGE",)"
              R"("data":{"command":"contamination_threshold","status":"FAILED"}})");
}

TEST(ClassificationMessagesTest, SerialAndWifiClassificationShapes) {
    BriselClassificationResponseData predictions;
    predictions.message.emplace("label", common::AnyEncodable(std::string("walk")));
    predictions.message.emplace("scores", common::AnyEncodable(std::vector<float>{0.1F, 0.9F}));
    // The AnyEncodable values keep their JSON kinds: the string becomes a JSON string and the
    // float vector becomes an array. 0.1F must print as 0.1, so floats are written in their
    // shortest form and not in their widened double digits.
    EXPECT_EQ(textOf(featureReply(BriselClassificationResponse{
                  .status = BriselClassificationResponseStatus::ecDone, .data = predictions})),
              R"({"command":"desktopClientResponse","status":"MESSAGE","data":{"command":"classify",)"
              R"("status":"EC_DONE","data":{"message":{"label":"walk","scores":[0.1,0.9]}}}})");
    // The wifi error variant puts its text under data.message, and the command becomes
    // classify_wifi.
    EXPECT_EQ(textOf(featureReply(BriselClassificationWifiResponse{
                  .status = BriselClassificationWifiResponseStatus::error,
                  .data = BriselClassificationWifiResponseError{"No board"}})),
              R"({"command":"desktopClientResponse","status":"MESSAGE","data":{"command":"classify_wifi",)"
              R"("status":"ERROR","data":{"message":"No board"}}})");
}

TEST(ClassificationMessagesTest, NonFiniteScoresGiveNoText) {
    BriselClassificationResponseData predictions;
    predictions.message.emplace("score", common::AnyEncodable(std::numeric_limits<double>::quiet_NaN()));
    // Only the score is NaN and the status is left at its default, yet encodeReply still returns a
    // false result in place of text.
    EXPECT_FALSE(encodeReply(featureReply(BriselClassificationResponse{.data = predictions})));
}

}  // namespace
}  // namespace brisel::workflows
