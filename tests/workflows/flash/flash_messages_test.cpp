/*
 * Checks the flash messages from both sides. The parameterised RequestFormTest suite runs over
 * every flash request form, and a full flash request is decoded and compared field by field. Flash
 * replies are encoded in their envelope and compared as exact texts, so key order and left-out
 * fields are pinned down, not just the values.
 */
#include "workflows/flash/flash_messages.h"

#include <gtest/gtest.h>

#include <optional>

#include "workflows/flash/flash_message_fixtures.h"
#include "workflows/reply_text.h"

namespace brisel::workflows {
namespace {

using frame::featureReply;
using namespace fixtures;

// formName gives each instantiated case its name from the form.
INSTANTIATE_TEST_SUITE_P(FlashRequests, RequestFormTest, testing::ValuesIn(flashRequestForms()), formName);

TEST(FlashMessagesTest, FlashRequestCarriesEveryValue) {
    auto request = common::decodeJsonText<FlashRequest>(kFlashRequest);
    ASSERT_TRUE(request);
    // The braced values follow the member order of FlashRequest, and each one comes straight from
    // kFlashRequest.
    EXPECT_EQ(*request, (FlashRequest{true, "flash", "localhost", "tok", "8000", "RANDOM_FOREST", 17, 4,
                                      "lib-rf.bin", "http", false}));
}

TEST(FlashMessagesTest, FlashStartHasAnEmptyDataObject) {
    EXPECT_EQ(
        textOf(featureReply(BriselFlashResponse{.status = BriselFlashResponseStatus::start, .data = {}})),
        R"({"command":"desktopClientResponse","status":"MESSAGE",)"
        R"("data":{"command":"flash","status":"START","data":{}}})");
    // A run id and a message fill the inner data object as run_id and message.
    EXPECT_EQ(
        textOf(featureReply(BriselFlashResponse{.status = BriselFlashResponseStatus::manual_device_reset,
                                                .data = {.runId = 17, .message = "Reset"}})),
        R"({"command":"desktopClientResponse","status":"MESSAGE","data":{"command":"flash",)"
        R"("status":"MANUAL_DEVICE_RESET","data":{"run_id":17,"message":"Reset"}}})");
    // A run id of nullopt is left out of the text entirely rather than written as null.
    EXPECT_EQ(
        textOf(featureReply(BriselFlashResponse{.status = BriselFlashResponseStatus::error,
                                                .data = {.runId = std::nullopt, .message = "No port"}})),
        R"({"command":"desktopClientResponse","status":"MESSAGE","data":{"command":"flash",)"
        R"("status":"ERROR","data":{"message":"No port"}}})");
}

}  // namespace
}  // namespace brisel::workflows
