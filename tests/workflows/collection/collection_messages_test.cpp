/*
 * Checks how collection messages decode and encode. Complete request texts decode into typed
 * requests, with wire names such as "accel" turned into enum values. A wrong nested value fails
 * the whole decode and reports a path down to the array index. Data-collection replies encode with
 * their optional fields left out when absent, then decode back to the same payload. Statuses keep
 * their exact raw spelling, and non-finite floats or doubles make encoding fail.
 */
#include "workflows/collection/collection_messages.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "workflows/collection/collection_message_fixtures.h"
#include "workflows/reply_text.h"

namespace brisel::workflows {
namespace {

using common::CollectionKindResponse;
using common::DataCollectionType;
using common::SensorKind;
using frame::encodeReply;
using frame::featureReply;
using namespace fixtures;

// Runs RequestFormTest once per collection request form, each case named by formName.
INSTANTIATE_TEST_SUITE_P(CollectionRequests, RequestFormTest, testing::ValuesIn(collectionRequestForms()),
                         formName);

TEST(CollectionMessagesTest, StartDataCollectionCarriesItsSensors) {
    // decodeJsonText returns an expected-like result; on failure its error's describe() is
    // printed.
    auto request = common::decodeJsonText<StartDataCollectionRequest>(kStartDataCollectionRequest);
    ASSERT_TRUE(request) << request.error().describe();
    EXPECT_EQ(request->kind, CollectionKindResponse::VALIDATION);
    EXPECT_EQ(request->dataCollectionType, DataCollectionType::WIFI);
    // The wire names "accel" and "magno" become ACCELEROMETER and MAGNETOMETER, and the missing
    // full_scale_range of the disabled sensor becomes std::nullopt.
    EXPECT_EQ(request->sensorConfig,
              (std::vector<SensorConfig>{{true, SensorKind::ACCELEROMETER, 4.0, 100.0},
                                         {false, SensorKind::MAGNETOMETER, std::nullopt, 12.5}}));
}

TEST(CollectionMessagesTest, OneBadSensorFailsTheWholeRequestWithItsPath) {
    std::string text(kStartDataCollectionRequest);
    // Swaps the 7 characters of "magno", quotes included, for the enum's own name. Only wire names
    // are accepted, so the decode fails, and the error path points at index 1 of sensor_config.
    text.replace(text.find("\"magno\""), 7, "\"MAGNETOMETER\"");
    auto request = common::decodeJsonText<StartDataCollectionRequest>(text);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().path, "sensor_config[1].kind");
}

TEST(CollectionMessagesTest, EmptySensorListAndEmptyByteArrayAreAccepted) {
    std::string text(kStartDataCollectionRequest);
    // The first '[' in the text is the one that opens sensor_config, since no array comes before
    // it.
    const auto begin = text.find('[');
    // The length runs through the ']' that comes just before ,"scheme" (hence the +1), so the
    // whole sensor list becomes [].
    text.replace(begin, text.find("],\"scheme\"") + 1 - begin, "[]");
    auto request = common::decodeJsonText<StartDataCollectionRequest>(text);
    ASSERT_TRUE(request) << text;
    EXPECT_TRUE(request->sensorConfig.empty());
    // An empty byte array is a valid data value and decodes to an empty vector.
    auto bytes = common::decodeJsonText<SaveDataCollectionBluetoothRequest>(
        R"({"saveDataCollectionBluetooth":true,"data":[]})");
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->data.empty());
}

TEST(CollectionMessagesTest, DataCollectionWithEveryOptionalAbsent) {
    const BriselDataCollectionResponse payload{
        .status = BriselDataCollectionResponseStatus::startReset,
        .data = {.collected = 0, .uploaded = 0, .projectID = 4, .eventRange = {}, .final = false}};
    // Absent optionals (message, collection_id, duration and data) are left out. The empty
    // event_range is still written as [], and startReset is written as "start reset".
    EXPECT_EQ(textOf(featureReply(payload)),
              R"({"command":"desktopClientResponse","status":"MESSAGE","data":{"command":"datacollection",)"
              R"("status":"start reset","data":{"collected":0,"uploaded":0,"final":false,"project_id":4,)"
              R"("event_range":[]}}})");
}

TEST(CollectionMessagesTest, DataCollectionWithEveryOptionalPresent) {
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
    // Fields come out in a fixed order that differs from the order they are declared:
    // collection_id and project_id come after data. The nested float rows keep -1.0 with its
    // decimal point.
    EXPECT_EQ(
        text,
        R"({"command":"desktopClientResponse","status":"MESSAGE","data":{"command":"datacollection",)"
        R"("status":"NOT_TRANSMITTING","data":{"collected":120,"uploaded":100,"message":"busy","final":true,)"
        R"("duration":1.25,"data":{"accel":[[0.1,-1.0],[3.0]]},"collection_id":31,"project_id":4,)"
        R"("event_range":[0.1,2.5]}}})");
    // Decoding the encoded text back and comparing it to the payload shows that every field,
    // optional ones included, survives the round trip.
    auto back = common::decodeJsonText<frame::BriselResponse<BriselDataCollectionResponse>>(text);
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(back->data, payload);
}

TEST(CollectionMessagesTest, LowerCaseDataCollectionStatusesKeepTheirBlank) {
    for (auto [status, raw] :
         {std::pair{BriselDataCollectionResponseStatus::finishReset, "finish reset"},
          std::pair{BriselDataCollectionResponseStatus::startWaiting, "start waiting"},
          std::pair{BriselDataCollectionResponseStatus::finishWaiting, "finish waiting"}}) {
        // These raw values are lower case and hold a blank, unlike the upper-case statuses such as
        // NOT_TRANSMITTING.
        EXPECT_EQ(common::rawValue(status), raw);
        EXPECT_EQ(common::fromRawValue<BriselDataCollectionResponseStatus>(raw), status);
    }
    // fromRawValue matches case, so the upper-case spelling of a known status gives no value.
    EXPECT_FALSE(common::fromRawValue<BriselDataCollectionResponseStatus>("START RESET"));
}

TEST(CollectionMessagesTest, NonFiniteNumbersGiveNoText) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    BriselDataCollectionResponse withNan{.status = BriselDataCollectionResponseStatus::data,
                                         .data = {.projectID = 1, .eventRange = {1.0F, nan}}};
    auto failed = encodeReply(featureReply(withNan));
    ASSERT_FALSE(failed);
    // The path names the outer reply's data, then the payload's data, then index 1 of event_range,
    // which is where the NaN sits.
    EXPECT_EQ(failed.error().path, "data.data.event_range[1]");

    BriselDataCollectionResponse withInfinity{
        .status = BriselDataCollectionResponseStatus::data,
        .data = {.projectID = 1, .duration = std::numeric_limits<double>::infinity()}};
    // An infinite double fails the same way a NaN float does.
    EXPECT_FALSE(encodeReply(featureReply(withInfinity)));
}

}  // namespace
}  // namespace brisel::workflows
