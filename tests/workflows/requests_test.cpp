/*
 * Runs the form cases on every request type the workflows decode, and checks the decoded values of
 * several fixtures field by field. allForms pairs each type with its hand-written complete text
 * and key list. Each parameterized case alters that text through changed and asks the form's
 * decodes and survivesEncoding callbacks for the result. The RequestValuesTest cases then pin
 * concrete values: sensor lists, error paths, empty arrays and the build number range.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "frame/requests.h"
#include "workflows/checks/checks_messages.h"
#include "workflows/classification/classification_messages.h"
#include "workflows/collection/collection_messages.h"
#include "workflows/flash/flash_messages.h"
#include "workflows/request_fixtures.h"

namespace brisel::workflows {
namespace {

using common::CollectionKindResponse;
using common::DataCollectionType;
using common::DeviceKind;
using common::Json;
using common::SensorKind;
using frame::VersionInformation;
using namespace fixtures;

// One request type under test. name labels the cases, completeText is a fixture that must decode,
// and keys gives each key with its presence and a value of the wrong form. The two callbacks wrap
// the decoder for the type that form binds.
struct RequestForm {
    std::string name;
    std::string_view completeText;
    std::vector<KeyForm> keys;
    std::function<bool(std::string_view)> decodes;
    std::function<bool(std::string_view)> survivesEncoding;  // decode, encode, decode gives the same record
};

// Binds Request into both callbacks, so the parameterized cases can handle every type through one
// RequestForm. survivesEncoding decodes, encodes and decodes again, then compares the two records
// with ==.
template <class Request>
RequestForm form(std::string name, std::string_view text, std::vector<KeyForm> keys) {
    return RequestForm{
        std::move(name), text, std::move(keys),
        [](std::string_view candidate) { return common::decodeJsonText<Request>(candidate).has_value(); },
        [](std::string_view candidate) {
            auto first = common::decodeJsonText<Request>(candidate);
            auto encoded = common::encodeJsonText(*first);
            auto second = common::decodeJsonText<Request>(*encoded);
            return second && *second == *first;
        }};
}

// Pairs each request type with its fixture and key list, and a type left out here runs none of the
// RequestFormTest cases. FlashRequest and FlashWifiRequest share flashKeys and differ only in the
// message key passed to it.
std::vector<RequestForm> allForms() {
    return {
        form<VersionInformation>("VersionInformation", kVersionInformation, kVersionInformationKeys),
        form<FlashRequest>("FlashRequest", kFlashRequest, flashKeys("flashRequest")),
        form<FlashWifiRequest>("FlashWifiRequest", kFlashWifiRequest, flashKeys("flashWifiRequest")),
        form<StartDataCollectionRequest>("StartDataCollectionRequest", kStartDataCollectionRequest,
                                         kStartDataCollectionKeys),
        form<SaveDataCollectionBluetoothRequest>("SaveDataCollectionBluetoothRequest",
                                                 kSaveDataCollectionBluetoothRequest,
                                                 kSaveDataCollectionBluetoothKeys),
        form<LiveClassificationStartRequest>("LiveClassificationStartRequest",
                                             kLiveClassificationStartRequest, kLiveClassificationStartKeys),
        form<LiveClassificationStopRequest>("LiveClassificationStopRequest", kLiveClassificationStopRequest,
                                            kLiveClassificationStopKeys),
        form<LiveClassificationWifiStartRequest>("LiveClassificationWifiStartRequest",
                                                 kLiveClassificationWifiStartRequest,
                                                 kLiveClassificationWifiStartKeys),
        form<MeasureLatencyRequest>("MeasureLatencyRequest", kMeasureLatencyRequest, kMeasureLatencyKeys),
        form<MeasureLatencyWifiRequest>("MeasureLatencyWifiRequest", kMeasureLatencyWifiRequest,
                                        kMeasureLatencyWifiKeys),
        form<CheckDependenciesRequest>("CheckDependenciesRequest", kCheckDependenciesRequest,
                                       kCheckDependenciesKeys),
        form<CheckDeviceConnectionRequest>("CheckDeviceConnectionRequest", kCheckDeviceConnectionRequest,
                                           kCheckDeviceConnectionKeys),
        form<ContaminationThresholdRequest>("ContaminationThresholdRequest", kContaminationThresholdRequest,
                                            kContaminationThresholdKeys),
        form<CollectionSyncRequest>("CollectionSyncRequest", kCollectionSyncRequest, kCollectionSyncKeys),
        form<FlashWifiConfigRequest>("FlashWifiConfigRequest", kFlashWifiConfigRequest,
                                     kFlashWifiConfigKeys)};
}

// Parses text, applies change to the parsed value and dumps it back. value() throws on an
// unparsable fixture instead of feeding a broken text to the decoder.
std::string changed(std::string_view text, const std::function<void(Json&)>& change) {
    Json json = common::parseJson(text).value();
    change(json);
    return json.dump();
}

class RequestFormTest : public testing::TestWithParam<RequestForm> {};

TEST_P(RequestFormTest, CompleteTextDecodesAndSurvivesEncoding) {
    EXPECT_TRUE(GetParam().decodes(GetParam().completeText));
    EXPECT_TRUE(GetParam().survivesEncoding(GetParam().completeText));
}

TEST_P(RequestFormTest, EveryKeyIsCheckedByItsPresenceAndForm) {
    const RequestForm& request = GetParam();
    for (const KeyForm& keyForm : request.keys) {
        const std::string key(keyForm.key);
        const std::string deleted = changed(request.completeText, [&](Json& json) {
            // The ASSERT returns only from this lambda. A fixture that lacks the key fails the
            // case, while the checks below still run on the unchanged text.
            ASSERT_EQ(json.erase(key), 1U) << "fixture lacks " << key;
        });
        const std::string nulled = changed(request.completeText, [&](Json& json) { json[key] = nullptr; });
        const std::string spoiled = changed(request.completeText, [&](Json& json) {
            json[key] = common::parseJson(keyForm.wrongValue).value();
        });
        // Deleting or nulling a required key must make decoding fail, and for an optional key both
        // must decode. A wrong-form value must fail for both kinds.
        const bool optional = keyForm.presence == Presence::optional;
        EXPECT_EQ(request.decodes(deleted), optional) << key << " deleted";
        EXPECT_EQ(request.decodes(nulled), optional) << key << " null";
        EXPECT_FALSE(request.decodes(spoiled)) << key << " = " << keyForm.wrongValue;
        // A deleted optional key must also survive the round trip: the re-decoded record must
        // equal the first one.
        if (optional) {
            EXPECT_TRUE(request.survivesEncoding(deleted)) << key << " deleted";
        }
    }
}

TEST_P(RequestFormTest, KeysMatchExactlyAndOthersAreIgnored) {
    const RequestForm& request = GetParam();
    // front() needs a nonempty key list; each form's first listed key is the one renamed below.
    const std::string firstKey(request.keys.front().key);
    std::string upperCased = firstKey;
    // Changes only the first letter, for example command to Command, so decoding must fail because
    // keys match case by case. The unsigned char cast keeps toupper defined for high bytes.
    upperCased.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(upperCased.front())));
    const std::string renamed = changed(request.completeText, [&](Json& json) {
        json[upperCased] = json[firstKey];
        json.erase(firstKey);
    });
    EXPECT_FALSE(request.decodes(renamed));
    const std::string extended = changed(request.completeText, [](Json& json) {
        // Unknown members of any type must be ignored. Command is capitalized, so it is unknown
        // beside a real command key.
        json["Command"] = 5;
        json["unknown"] = Json::array({nullptr, Json::object()});
    });
    EXPECT_TRUE(request.decodes(extended));
    // The same text wrapped in an array is not an object and must not decode.
    EXPECT_FALSE(request.decodes("[" + std::string(request.completeText) + "]"));
}

// Names each case after its request, so a failure reads as
// AllRequests/RequestFormTest.CompleteTextDecodesAndSurvivesEncoding/FlashRequest.
std::string formName(const testing::TestParamInfo<RequestForm>& param) {
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(AllRequests, RequestFormTest, testing::ValuesIn(allForms()), formName);

TEST(RequestValuesTest, FlashRequestCarriesEveryValue) {
    auto request = common::decodeJsonText<FlashRequest>(kFlashRequest);
    ASSERT_TRUE(request);
    // The expected record lists the values in FlashRequest's member order, so any change to the
    // fixture or to the member order shows up here.
    EXPECT_EQ(*request, (FlashRequest{true, "flash", "localhost", "tok", "8000", "RANDOM_FOREST", 17, 4,
                                      "lib-rf.bin", "http", false}));
}

TEST(RequestValuesTest, StartDataCollectionCarriesItsSensors) {
    auto request = common::decodeJsonText<StartDataCollectionRequest>(kStartDataCollectionRequest);
    // On failure, describe() prints the decoding error.
    ASSERT_TRUE(request) << request.error().describe();
    EXPECT_EQ(request->kind, CollectionKindResponse::VALIDATION);
    EXPECT_EQ(request->dataCollectionType, DataCollectionType::WIFI);
    // The second sensor has no value for its third field, and it is held as std::nullopt rather
    // than zero.
    EXPECT_EQ(request->sensorConfig,
              (std::vector<SensorConfig>{{true, SensorKind::ACCELEROMETER, 4.0, 100.0},
                                         {false, SensorKind::MAGNETOMETER, std::nullopt, 12.5}}));
}

TEST(RequestValuesTest, OneBadSensorFailsTheWholeRequestWithItsPath) {
    std::string text(kStartDataCollectionRequest);
    // Swaps the seven-character token "magno", quotes included, for "MAGNETOMETER", so the second
    // sensor no longer decodes. The error path names the element index and member, and that one
    // element fails the whole request. find returning npos would make replace throw.
    text.replace(text.find("\"magno\""), 7, "\"MAGNETOMETER\"");
    auto request = common::decodeJsonText<StartDataCollectionRequest>(text);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().path, "sensor_config[1].kind");
}

TEST(RequestValuesTest, EmptySensorListAndEmptyByteArrayAreAccepted) {
    std::string text(kStartDataCollectionRequest);
    const auto begin = text.find('[');
    // Cuts from the first '[' through the ']' just before ,"scheme" and puts [] in its place; the
    // +1 takes the closing bracket into the cut. This relies on the fixture's first '[' opening
    // the sensor list.
    text.replace(begin, text.find("],\"scheme\"") + 1 - begin, "[]");
    auto request = common::decodeJsonText<StartDataCollectionRequest>(text);
    ASSERT_TRUE(request) << text;
    EXPECT_TRUE(request->sensorConfig.empty());
    auto bytes = common::decodeJsonText<SaveDataCollectionBluetoothRequest>(
        R"({"saveDataCollectionBluetooth":true,"data":[]})");
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->data.empty());
}

TEST(RequestValuesTest, BuildNumbersAreUnsignedSixtyFourBit) {
    const auto build = [](std::string_view number) {
        return common::decodeJsonText<VersionInformation>(R"({"buildNumber":)" + std::string(number) + "}");
    };
    // Both ends of the uint64 range decode. One past UINT64_MAX, a negative number, a fraction, a
    // quoted number and null are rejected.
    EXPECT_EQ(build("0")->buildNumber, 0U);
    EXPECT_EQ(build("18446744073709551615")->buildNumber, UINT64_MAX);
    EXPECT_FALSE(build("18446744073709551616"));
    EXPECT_FALSE(build("-1"));
    EXPECT_FALSE(build("1.5"));
    EXPECT_FALSE(build("\"10240000008025\""));
    EXPECT_FALSE(build("null"));
}

}  // namespace
}  // namespace brisel::workflows
