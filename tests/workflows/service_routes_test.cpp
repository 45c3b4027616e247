/*
 * Checks the service's route table: which request type it picks for a text, and that every route
 * has a form among the feature fixtures. It also checks that each route has a codec that takes its
 * request back and forth, how a text that decodes as several types is settled, and how texts that
 * are no request are reported. chosen reduces each decode to the route's name or to one of two
 * error labels, so the cases compare plain strings. everyRequestForm collects the forms of the
 * handshake and of each feature.
 */
#include "workflows/service_routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "workflows/checks/checks_message_fixtures.h"
#include "workflows/classification/classification_message_fixtures.h"
#include "workflows/collection/collection_message_fixtures.h"
#include "workflows/flash/flash_message_fixtures.h"
#include "workflows/request_forms.h"

namespace brisel::workflows {
namespace {

using namespace fixtures;
using frame::RouteDecodingError;

// A function-local static builds the table once, on first use, and every case shares it.
const frame::RouteTable& routes() {
    static const frame::RouteTable table = serviceRoutes();
    return table;
}

// The request type chosen for `text`, by name, or the error.
std::string chosen(std::string_view text) {
    auto request = routes().decode(text);
    if (!request) {
        // Every decoding error other than noBytes reads as unknownType.
        return request.error() == RouteDecodingError::noBytes ? "noBytes" : "unknownType";
    }
    return std::string(request->route->name);
}

// `text` (an object) with `member` ("\"key\":value") added at its end.
std::string plus(std::string_view text, std::string_view member) {
    std::string result(text);
    // Inserts just before the last character, which must be the object's closing brace. For
    // example, {"a":1} plus "b":2 gives {"a":1,"b":2}. An empty object or trailing whitespace
    // would give broken text.
    result.insert(result.size() - 1, "," + std::string(member));
    return result;
}

// The forms of every request the service knows: the handshake's and each feature's.
std::vector<RequestForm> everyRequestForm() {
    std::vector<RequestForm> forms;
    for (auto feature : {handshakeRequestForms, flashRequestForms, collectionRequestForms,
                         classificationRequestForms, checksRequestForms}) {
        // Moves each feature's forms to the end of forms in the listed order, with the handshake
        // first.
        std::ranges::move(feature(), std::back_inserter(forms));
    }
    return forms;
}

bool isRouted(std::string_view name) {
    // Matches by name alone: a form counts as routed when some table entry carries its name.
    return std::ranges::any_of(routes().entries(),
                               [&](const frame::Route& route) { return route.name == name; });
}

// A request without a route (the WiFi configuration) is an unknown type; every route has its form.
TEST(ServiceRoutesTest, EachCompleteTextIsItsOwnType) {
    std::set<std::string, std::less<>> formNames;
    for (const RequestForm& form : everyRequestForm()) {
        formNames.insert(form.name);
        // A form whose name no route carries must decode as no type at all, not as some other
        // route.
        EXPECT_EQ(chosen(form.completeText), isRouted(form.name) ? form.name : "unknownType") << form.name;
    }
    for (const frame::Route& route : routes().entries()) {
        EXPECT_TRUE(formNames.contains(route.name))
            << route.name << " has no form among its feature's fixtures";
    }
}

// The codec that the table's fuzz target checks every route with.
TEST(ServiceRoutesTest, EveryRouteHasACodecThatTakesItsRequestBackAndForth) {
    for (const RequestForm& form : everyRequestForm()) {
        auto request = routes().decode(form.completeText);
        // Unrouted forms, such as the WiFi configuration, have no codec to check.
        if (!request) {
            continue;  // not routed
        }
        const frame::RouteRequestCodec* codec = request->route->codec;
        ASSERT_NE(codec, nullptr) << form.name;
        // Decoding the parsed JSON straight through the codec must accept each complete text that
        // the table's decode accepted.
        EXPECT_TRUE(codec->decodeWithoutQuickLook(common::parseJson(form.completeText).value()).has_value())
            << form.name;
        auto text = codec->encode(request->request);
        ASSERT_TRUE(text) << form.name;
        auto again = routes().decode(*text);
        ASSERT_TRUE(again) << *text;
        // The encoded text must choose the same route again, and same compares the two type-erased
        // requests.
        EXPECT_EQ(again->route, request->route) << *text;
        EXPECT_TRUE(codec->same(again->request, request->request)) << *text;
    }
}

TEST(ServiceRoutesTest, TheLaterTableEntryWinsWhenSeveralDecode) {
    // Each text decodes as two types, and the later table entry must win. For example, a flash
    // request with buildNumber added also decodes as VersionInformation, yet FlashRequest is
    // chosen.
    EXPECT_EQ(chosen(plus(kFlashRequest, R"("buildNumber":3)")), "FlashRequest");
    EXPECT_EQ(chosen(plus(kCheckDependenciesRequest, R"("buildNumber":0)")), "CheckDependenciesRequest");
    EXPECT_EQ(chosen(plus(kFlashRequest, R"("flashWifiRequest":false)")), "FlashWifiRequest");
    EXPECT_EQ(chosen(plus(kMeasureLatencyRequest, R"("measure_latency_wifi":true)")),
              "MeasureLatencyWifiRequest");
    EXPECT_EQ(chosen(plus(kLiveClassificationStartRequest, R"("liveClassificationStopRequest":true)")),
              "LiveClassificationStopRequest");
}

TEST(ServiceRoutesTest, AnIncompleteLaterTypeLeavesTheEarlierOne) {
    // Here the later type lacks required keys or has a value of the wrong form, such as
    // measure_latency_wifi given as the string "true". It does not decode, so the earlier type
    // stays chosen.
    EXPECT_EQ(chosen(R"({"buildNumber":7,"flashRequest":true,"command":"flash"})"), "VersionInformation");
    EXPECT_EQ(chosen(plus(kFlashRequest, R"("measure_latency":true)")), "FlashRequest");
    EXPECT_EQ(chosen(plus(kMeasureLatencyRequest, R"("measure_latency_wifi":"true")")),
              "MeasureLatencyRequest");
}

TEST(ServiceRoutesTest, WifiConfigurationIsNotRouted) {
    EXPECT_EQ(chosen(kFlashWifiConfigRequest), "unknownType");
    // It holds every required key of a flash request, so the message key alone makes one.
    EXPECT_EQ(chosen(plus(kFlashWifiConfigRequest, R"("flashRequest":true)")), "FlashRequest");
}

TEST(ServiceRoutesTest, HandshakeNeedsANonNegativeWholeBuildNumber) {
    // Zero and UINT64_MAX route, and an extra member is ignored. A negative number, a fraction,
    // 2^64 and 1e400, which no double can hold, all give unknownType.
    EXPECT_EQ(chosen(R"({"buildNumber":0})"), "VersionInformation");
    EXPECT_EQ(chosen(R"({"buildNumber":18446744073709551615,"other":1})"), "VersionInformation");
    EXPECT_EQ(chosen(R"({"buildNumber":-1})"), "unknownType");
    EXPECT_EQ(chosen(R"({"buildNumber":1.5})"), "unknownType");
    EXPECT_EQ(chosen(R"({"buildNumber":18446744073709551616})"), "unknownType");
    EXPECT_EQ(chosen(R"({"buildNumber":1e400})"), "unknownType");
}

TEST(ServiceRoutesTest, TextsThatAreNoRequestObjectAreUnknown) {
    for (const char* text :
         {"", " ", "[]", "[{\"liveClassificationStopRequest\":true}]", "\"flashRequest\"", "12", "true",
          "null", "{}", "not json", "{\"liveClassificationStopRequest\":true",
          "{\"liveClassificationStopRequest\":\"true\"}", "{\"LiveClassificationStopRequest\":true}",
          "{\"liveClassificationStopRequest\":true} trailing"}) {
        // Empty or blank text, arrays, scalars, an empty object, truncated or trailing text, a
        // string-valued message key and a capitalized message key all give unknownType, not
        // noBytes.
        EXPECT_EQ(chosen(text), "unknownType") << text;
    }
}

TEST(ServiceRoutesTest, TextThatIsNotUtf8GivesNoBytes) {
    // Bytes that are not UTF-8 give noBytes even when a route's message key is present, while an
    // escaped NUL inside a JSON string is valid and still routes.
    EXPECT_EQ(chosen("{\"liveClassificationStopRequest\":true,\"x\":\"\xff\"}"), "noBytes");
    EXPECT_EQ(chosen(std::string_view("{\"a\":\"\xc0\x80\"}")), "noBytes");
    EXPECT_EQ(chosen(std::string_view("{\"liveClassificationStopRequest\":true,\"x\":\"\\u0000\"}")),
              "LiveClassificationStopRequest");
}

TEST(ServiceRoutesTest, TheChosenRequestCarriesTheDecodedValues) {
    auto request = routes().decode(kSaveDataCollectionBluetoothRequest);
    ASSERT_TRUE(request);
    // any_cast to a pointer yields null on a type mismatch, so this checks that the chosen route
    // stored exactly this type.
    const auto* bytes = std::any_cast<SaveDataCollectionBluetoothRequest>(&request->request);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->data, (std::vector<std::uint8_t>{0, 1, 127, 128, 255}));
}

}  // namespace
}  // namespace brisel::workflows
