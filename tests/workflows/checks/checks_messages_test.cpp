/*
 * Checks the checks workflow's messages in two ways. The shared RequestFormTest suite runs over
 * each request form from the fixtures. Reply tests encode latency and string replies and compare
 * the exact JSON inside the desktopClientResponse wrapper. Replies holding invalid UTF-8 must give
 * no text at all.
 */
#include "workflows/checks/checks_messages.h"

#include <gtest/gtest.h>

#include "frame/replies.h"
#include "workflows/checks/checks_message_fixtures.h"
#include "workflows/reply_text.h"

namespace brisel::workflows {
namespace {

using frame::BriselStringCommand;
using frame::BriselStringResponse;
using frame::BriselStringResponseStatus;
using frame::encodeReply;
using frame::featureReply;
using namespace fixtures;

// formName makes each parameterised case's name from its form.
INSTANTIATE_TEST_SUITE_P(CheckRequests, RequestFormTest, testing::ValuesIn(checksRequestForms()), formName);

TEST(ChecksMessagesTest, LatencyAndStringReplyShapes) {
    // featureReply wraps the feature reply as the data of a desktopClientResponse with status
    // MESSAGE. The inner command and status are written as the strings shown.
    EXPECT_EQ(textOf(featureReply(
                  BriselLatencyResponse{.status = BriselLatencyResponseStatus::success, .data = {}})),
              R"({"command":"desktopClientResponse","status":"MESSAGE",)"
              R"("data":{"command":"latency","status":"SUCCESS","data":{}}})");
    // The command enum is written in snake case ("check_device_connection"). The data map becomes
    // a JSON object of string values.
    EXPECT_EQ(textOf(featureReply(BriselStringResponse{BriselStringCommand::checkDeviceConnection,
                                                       BriselStringResponseStatus::message,
                                                       {{"wifi", "true"}}})),
              R"({"command":"desktopClientResponse","status":"MESSAGE",)"
              R"("data":{"command":"check_device_connection","status":"MESSAGE","data":{"wifi":"true"}}})");
    EXPECT_EQ(textOf(featureReply(BriselStringResponse{
                  BriselStringCommand::checkDependencies, BriselStringResponseStatus::done, {}})),
              R"({"command":"desktopClientResponse","status":"MESSAGE",)"
              R"("data":{"command":"check_dependencies","status":"DONE","data":{}}})");
}

TEST(ChecksMessagesTest, InvalidTextGivesNoText) {
    // "\xfe" never occurs in UTF-8, and "\xc3" is a lead byte with no continuation byte. Both make
    // encodeReply return no value, whether the bad bytes sit in a value or in a key.
    EXPECT_FALSE(encodeReply(featureReply(BriselLatencyResponse{.data = {.message = "bad \xfe byte"}})));
    EXPECT_FALSE(encodeReply(featureReply(BriselStringResponse{.data = {{"\xc3", "x"}}})));
}

}  // namespace
}  // namespace brisel::workflows
