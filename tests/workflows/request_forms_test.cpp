/*
 * Runs the cases every request form must pass, here on the handshake form only, and checks the
 * range of the handshake's build number directly. Each parameterized case starts from a form's
 * complete text and alters one thing through changed. It then asks the form's decodes and
 * survivesEncoding callbacks whether the altered text is still a valid request.
 */
#include "workflows/request_forms.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>

namespace brisel::workflows {
namespace {

using common::Json;
using frame::VersionInformation;
using namespace fixtures;

// Parses text, lets change edit the parsed value, and serializes it again. The value() call makes
// a fixture text that does not parse throw inside the case, so a broken input is never tested.
std::string changed(std::string_view text, const std::function<void(Json&)>& change) {
    Json json = common::parseJson(text).value();
    change(json);
    return json.dump();
}

TEST_P(RequestFormTest, CompleteTextDecodesAndSurvivesEncoding) {
    EXPECT_TRUE(GetParam().decodes(GetParam().completeText));
    EXPECT_TRUE(GetParam().survivesEncoding(GetParam().completeText));
}

TEST_P(RequestFormTest, EveryKeyIsCheckedByItsPresenceAndForm) {
    const RequestForm& request = GetParam();
    for (const KeyForm& keyForm : request.keys) {
        const std::string key(keyForm.key);
        const std::string deleted = changed(request.completeText, [&](Json& json) {
            // An ASSERT inside the lambda returns only from the lambda. A key missing from the
            // fixture therefore fails the case, but the checks below still run on the unchanged
            // text.
            ASSERT_EQ(json.erase(key), 1U) << "fixture lacks " << key;
        });
        const std::string nulled = changed(request.completeText, [&](Json& json) { json[key] = nullptr; });
        const std::string spoiled = changed(request.completeText, [&](Json& json) {
            json[key] = common::parseJson(keyForm.wrongValue).value();
        });
        // A required key must make decoding fail when it is deleted or null, and an optional key
        // must decode in both cases. A value of the wrong form fails either way: buildNumber set
        // to -1, for example, is rejected.
        const bool optional = keyForm.presence == Presence::optional;
        EXPECT_EQ(request.decodes(deleted), optional) << key << " deleted";
        EXPECT_EQ(request.decodes(nulled), optional) << key << " null";
        EXPECT_FALSE(request.decodes(spoiled)) << key << " = " << keyForm.wrongValue;
        if (optional) {
            EXPECT_TRUE(request.survivesEncoding(deleted)) << key << " deleted";
        }
    }
}

TEST_P(RequestFormTest, KeysMatchExactlyAndOthersAreIgnored) {
    const RequestForm& request = GetParam();
    const std::string firstKey(request.keys.front().key);
    std::string upperCased = firstKey;
    // Only the first letter changes case, so buildNumber becomes BuildNumber and decoding must
    // fail. The unsigned char cast keeps toupper defined for bytes above 127.
    upperCased.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(upperCased.front())));
    const std::string renamed = changed(request.completeText, [&](Json& json) {
        json[upperCased] = json[firstKey];
        json.erase(firstKey);
    });
    EXPECT_FALSE(request.decodes(renamed));
    const std::string extended = changed(request.completeText, [](Json& json) {
        // Unknown members of any type must be ignored, even a capitalized Command. The same object
        // wrapped in an array must not decode.
        json["Command"] = 5;
        json["unknown"] = Json::array({nullptr, Json::object()});
    });
    EXPECT_TRUE(request.decodes(extended));
    EXPECT_FALSE(request.decodes("[" + std::string(request.completeText) + "]"));
}

INSTANTIATE_TEST_SUITE_P(HandshakeRequest, RequestFormTest, testing::ValuesIn(handshakeRequestForms()),
                         formName);

TEST(RequestValuesTest, BuildNumbersAreUnsignedSixtyFourBit) {
    const auto build = [](std::string_view number) {
        return common::decodeJsonText<VersionInformation>(R"({"buildNumber":)" + std::string(number) + "}");
    };
    // Both ends of the uint64 range decode. One past UINT64_MAX, a negative number, a fraction,
    // the number written as a string, and null are all rejected.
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
