// The form of a request: its complete text, written by hand from its message table, with the form of
// every key. The table-driven cases of request_forms_test.cpp delete, null and spoil each key in turn;
// each feature's messages test runs them on its requests (INSTANTIATE_TEST_SUITE_P with RequestFormTest
// and its feature's forms), and the route table's test takes every feature's forms.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_codec.h"
#include "frame/requests.h"

namespace brisel::workflows::fixtures {

enum class Presence { required, optional };

// A value of the wrong JSON form for a key's field type.
namespace wrong {
inline constexpr std::string_view boolean = R"("true")";
inline constexpr std::string_view text = "5";
inline constexpr std::string_view integer = "1.5";
inline constexpr std::string_view real = R"("0.5")";
inline constexpr std::string_view bytes = "[1,256]";
inline constexpr std::string_view boardKind = R"("nano_33_ble")";
inline constexpr std::string_view sensorList = R"([{"enabled":true}])";
inline constexpr std::string_view collectionKind = R"("training")";
inline constexpr std::string_view linkKind = R"("Wifi")";
}  // namespace wrong

struct KeyForm {
    std::string_view key;
    Presence presence;
    std::string_view wrongValue;
};

using enum Presence;

// The form of the message key that names a request.
constexpr KeyForm messageKey(std::string_view key) {
    return {key, required, wrong::boolean};
}

// Keys that several requests hold, each in its one form.
namespace key {
inline constexpr KeyForm command{"command", required, wrong::text};
inline constexpr KeyForm host{"host", required, wrong::text};
inline constexpr KeyForm authToken{"auth_token", required, wrong::text};
inline constexpr KeyForm port{"port", required, wrong::text};
inline constexpr KeyForm scheme{"scheme", required, wrong::text};
inline constexpr KeyForm runId{"run_id", required, wrong::integer};
inline constexpr KeyForm modelId{"model_id", required, wrong::integer};
inline constexpr KeyForm projectId{"project_id", required, wrong::integer};
inline constexpr KeyForm deviceKind{"deviceKind", required, wrong::boardKind};
}  // namespace key

// `keys` and the keys of a request that reaches the cloud: its address and credential.
inline std::vector<KeyForm> withCloudKeys(std::vector<KeyForm> keys) {
    keys.insert(keys.end(), {key::host, key::authToken, key::port});
    return keys;
}

// One request type: its name (the name of its route, when it has one), its complete text, its keys, and
// its decoding.
struct RequestForm {
    std::string name;
    std::string_view completeText;
    std::vector<KeyForm> keys;
    std::function<bool(std::string_view)> decodes;
    std::function<bool(std::string_view)> survivesEncoding;  // decode, encode, decode gives the same record
};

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

// A form shows as its request's name in the names and failures of the cases.
inline void PrintTo(const RequestForm& form, std::ostream* out) {
    *out << form.name;
}

// The cases every request form passes (request_forms_test.cpp).
class RequestFormTest : public testing::TestWithParam<RequestForm> {};

// The name of a case of RequestFormTest: its request's name.
inline std::string formName(const testing::TestParamInfo<RequestForm>& param) {
    return param.param.name;
}

inline constexpr std::string_view kVersionInformation = R"({"buildNumber":10240000008025})";

// The handshake, the first request of every route table.
inline std::vector<RequestForm> handshakeRequestForms() {
    return {form<frame::VersionInformation>("VersionInformation", kVersionInformation,
                                            {{"buildNumber", required, "-1"}})};
}

}  // namespace brisel::workflows::fixtures
