// The messages of live classification and the contamination threshold: their requests and the
// "classify", "classify_wifi" and "contamination_threshold" replies. The classification replies are
// written only.
//
// Each request is an immutable value record decoded strictly by the codec of common/json_codec.h from
// its key table (the table order is also the encoding order). Every request starts with a boolean named
// after its message key, whose value is never read: false serves as true. Decoding checks only the JSON
// form of each value, never its meaning. Reply payloads are the "data" of a desktopClientResponse
// envelope (frame/replies.h), members written in the order of each key table.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>

#include "common/enum_raw_values.h"
#include "common/json_codec.h"

namespace brisel::workflows {

using common::EnumRawValue;
using common::jsonField;

// Start live classification on a board on a USB port ("liveClassificationStartRequest").
struct LiveClassificationStartRequest {
    bool liveClassificationStartRequest = false;
    std::string command{};
    std::string host{};
    std::string authToken{};
    std::string port{};
    std::int64_t runID = 0;
    std::int64_t modelID = 0;
    std::optional<double> thresholdValue{};  // the classification uses 0.5 when absent
    // Classify turns false into a LatencyCollector that starts collecting and true into one
    // already done, so only false makes the run report an average latency.
    bool latencyExists = false;
    std::string scheme{};
    // Compares every member in declaration order, with the optional threshold compared as stored,
    // so a request without threshold_value differs from one carrying 0.5 even though both classify
    // alike.
    friend bool operator==(const LiveClassificationStartRequest&,
                           const LiveClassificationStartRequest&) = default;
};
// Wire names are snake_case where members are camelCase (auth_token, run_id, model_id,
// threshold_value, latency_exists), so a member can be renamed freely but changing a key string
// changes what the browser must send.
constexpr auto jsonFields(std::type_identity<LiveClassificationStartRequest>) {
    using R = LiveClassificationStartRequest;
    // The first entry is the key boolean named after the message, matching the member above.
    return std::tuple{jsonField("liveClassificationStartRequest", &R::liveClassificationStartRequest),
                      jsonField("command", &R::command),
                      jsonField("host", &R::host),
                      jsonField("auth_token", &R::authToken),
                      jsonField("port", &R::port),
                      jsonField("run_id", &R::runID),
                      jsonField("model_id", &R::modelID),
                      jsonField("threshold_value", &R::thresholdValue),
                      jsonField("latency_exists", &R::latencyExists),
                      jsonField("scheme", &R::scheme)};
}

// Stop live classification ("liveClassificationStopRequest").
struct LiveClassificationStopRequest {
    // The key boolean is the only member, so the request carries nothing beyond being a stop.
    bool liveClassificationStopRequest = false;
    friend bool operator==(const LiveClassificationStopRequest&,
                           const LiveClassificationStopRequest&) = default;
};
constexpr auto jsonFields(std::type_identity<LiveClassificationStopRequest>) {
    return std::tuple{jsonField("liveClassificationStopRequest",
                                &LiveClassificationStopRequest::liveClassificationStopRequest)};
}

// Start live classification on a board over WiFi ("liveClassificationWifiStartRequest").
struct LiveClassificationWifiStartRequest {
    // Like the serial start without model_id, threshold_value or latency_exists; host, auth_token,
    // port and run_id keep the same keys as there.
    bool liveClassificationWifiStartRequest = false;
    std::string command{};
    std::string host{};
    std::string authToken{};
    std::string port{};
    std::int64_t runID = 0;
    std::string scheme{};
    friend bool operator==(const LiveClassificationWifiStartRequest&,
                           const LiveClassificationWifiStartRequest&) = default;
};
constexpr auto jsonFields(std::type_identity<LiveClassificationWifiStartRequest>) {
    using R = LiveClassificationWifiStartRequest;
    // Same order as the serial table minus its three extra keys, so the shared keys encode in the
    // same relative order.
    return std::tuple{jsonField("liveClassificationWifiStartRequest", &R::liveClassificationWifiStartRequest),
                      jsonField("command", &R::command),
                      jsonField("host", &R::host),
                      jsonField("auth_token", &R::authToken),
                      jsonField("port", &R::port),
                      jsonField("run_id", &R::runID),
                      jsonField("scheme", &R::scheme)};
}

// Write a model's contamination threshold to a board ("contaminationThresholdRequest"); no "command",
// no "scheme".
struct ContaminationThresholdRequest {
    bool contaminationThresholdRequest = false;
    std::string host{};
    std::string authToken{};
    std::string port{};
    std::int64_t runID = 0;
    // The model whose threshold is written; the request itself carries no threshold value.
    std::int64_t modelID = 0;
    friend bool operator==(const ContaminationThresholdRequest&,
                           const ContaminationThresholdRequest&) = default;
};
constexpr auto jsonFields(std::type_identity<ContaminationThresholdRequest>) {
    using R = ContaminationThresholdRequest;
    return std::tuple{jsonField("contaminationThresholdRequest", &R::contaminationThresholdRequest),
                      jsonField("host", &R::host),
                      jsonField("auth_token", &R::authToken),
                      jsonField("port", &R::port),
                      jsonField("run_id", &R::runID),
                      jsonField("model_id", &R::modelID)};
}

// Statuses of "classify" replies; classification_replies.cpp sends connected for predictions and
// stopped runs, and error for failures. The default done is what a reply carries if its status is
// never set.
enum class BriselClassificationResponseStatus { done, ecDone, ecStop, ecStart, error, connected, resume };
// The count is written out, so adding a status means adding a row and raising the count together;
// a row beyond the count does not compile.
inline constexpr std::array<EnumRawValue<BriselClassificationResponseStatus>, 7>
    kBriselClassificationResponseStatusRawValues{{
        {BriselClassificationResponseStatus::done, "DONE"},
        {BriselClassificationResponseStatus::ecDone, "EC_DONE"},
        {BriselClassificationResponseStatus::ecStop, "EC_STOP"},
        {BriselClassificationResponseStatus::ecStart, "EC_START"},
        {BriselClassificationResponseStatus::error, "ERROR"},
        {BriselClassificationResponseStatus::connected, "CONNECTED"},
        {BriselClassificationResponseStatus::resume, "RESUME"},
    }};
// Ties the enum to its table through the std::type_identity tag, so "status" encodes as the raw
// string, for example connected as "CONNECTED".
constexpr const auto& enumRawValues(std::type_identity<BriselClassificationResponseStatus>) {
    return kBriselClassificationResponseStatusRawValues;
}

// Only two statuses: the WiFi reply has no DONE, and its struct defaults to connected.
enum class BriselClassificationWifiResponseStatus { connected, error };
inline constexpr std::array<EnumRawValue<BriselClassificationWifiResponseStatus>, 2>
    kBriselClassificationWifiResponseStatusRawValues{{
        {BriselClassificationWifiResponseStatus::connected, "CONNECTED"},
        {BriselClassificationWifiResponseStatus::error, "ERROR"},
    }};
constexpr const auto& enumRawValues(std::type_identity<BriselClassificationWifiResponseStatus>) {
    return kBriselClassificationWifiResponseStatusRawValues;
}

// The threshold result has failed beside error; the table's strings are what the browser sees.
enum class ContaminationThresholdResponseStatus { done, error, failed };
inline constexpr std::array<EnumRawValue<ContaminationThresholdResponseStatus>, 3>
    kContaminationThresholdResponseStatusRawValues{{
        {ContaminationThresholdResponseStatus::done, "DONE"},
        {ContaminationThresholdResponseStatus::error, "ERROR"},
        {ContaminationThresholdResponseStatus::failed, "FAILED"},
    }};
constexpr const auto& enumRawValues(std::type_identity<ContaminationThresholdResponseStatus>) {
    return kContaminationThresholdResponseStatusRawValues;
}

// Classification info values: {"message": ...}.
struct BriselClassificationResponseData {
    // Built from a PredictionMessage in sendClassification, so a prediction reaches the browser as
    // {"message": {...}} with whatever keys that message holds.
    std::map<std::string, common::AnyEncodable> message{};
};
// One member, so this data object is always {"message": <map>}.
constexpr auto jsonFields(std::type_identity<BriselClassificationResponseData>) {
    return std::tuple{jsonField("message", &BriselClassificationResponseData::message)};
}
struct BriselClassificationResponseString {
    // Same key as the other two alternatives, so on the wire this one and the error alternative
    // look alike, a string under "message"; only the reply status tells them apart.
    std::string message{};
};
constexpr auto jsonFields(std::type_identity<BriselClassificationResponseString>) {
    return std::tuple{jsonField("message", &BriselClassificationResponseString::message)};
}
struct BriselClassificationResponseError {
    std::string message{};  // the readable reason of a failure
};
constexpr auto jsonFields(std::type_identity<BriselClassificationResponseError>) {
    return std::tuple{jsonField("message", &BriselClassificationResponseError::message)};
}
using BriselClassificationResponseInfo =
    std::variant<BriselClassificationResponseData, BriselClassificationResponseString,
                 BriselClassificationResponseError>;

struct BriselClassificationWifiResponseData {
    // The WiFi counterpart of the serial data, filled by sendWifiClassification.
    std::map<std::string, common::AnyEncodable> message{};
};
constexpr auto jsonFields(std::type_identity<BriselClassificationWifiResponseData>) {
    return std::tuple{jsonField("message", &BriselClassificationWifiResponseData::message)};
}
struct BriselClassificationWifiResponseString {
    std::string message{};
};
constexpr auto jsonFields(std::type_identity<BriselClassificationWifiResponseString>) {
    return std::tuple{jsonField("message", &BriselClassificationWifiResponseString::message)};
}
struct BriselClassificationWifiResponseError {
    std::string message{};
};
constexpr auto jsonFields(std::type_identity<BriselClassificationWifiResponseError>) {
    return std::tuple{jsonField("message", &BriselClassificationWifiResponseError::message)};
}
using BriselClassificationWifiResponseInfo =
    std::variant<BriselClassificationWifiResponseData, BriselClassificationWifiResponseString,
                 BriselClassificationWifiResponseError>;

// Live classification ("classify"); the info value is written in place as "data". Written only.
struct BriselClassificationResponse {
    // Set by default so every reply names its command; the senders only change status and data.
    std::string command = "classify";
    BriselClassificationResponseStatus status = BriselClassificationResponseStatus::done;
    // A default variant holds its first alternative, an empty data map, so an unset data encodes
    // as {"message": {}}.
    BriselClassificationResponseInfo data{};
};
constexpr auto jsonFields(std::type_identity<BriselClassificationResponse>) {
    // Encoding order is command, status, data; the variant writes its current alternative as the
    // data object.
    return std::tuple{jsonField("command", &BriselClassificationResponse::command),
                      jsonField("status", &BriselClassificationResponse::status),
                      jsonField("data", &BriselClassificationResponse::data)};
}

// Live classification of a WiFi board ("classify_wifi"). Written only.
struct BriselClassificationWifiResponse {
    std::string command = "classify_wifi";
    // Defaults to connected, the status sendWifiClassification sets as well.
    BriselClassificationWifiResponseStatus status = BriselClassificationWifiResponseStatus::connected;
    BriselClassificationWifiResponseInfo data{};
};
constexpr auto jsonFields(std::type_identity<BriselClassificationWifiResponse>) {
    // Same shape as "classify": only the command string and the status enum differ.
    return std::tuple{jsonField("command", &BriselClassificationWifiResponse::command),
                      jsonField("status", &BriselClassificationWifiResponse::status),
                      jsonField("data", &BriselClassificationWifiResponse::data)};
}

// Contamination threshold result: "command" and "status" only, no "data".
struct ContaminationThresholdResponse {
    // Unlike the classify replies it has equality, comparing command and status.
    std::string command = "contamination_threshold";
    ContaminationThresholdResponseStatus status = ContaminationThresholdResponseStatus::done;
    friend bool operator==(const ContaminationThresholdResponse&,
                           const ContaminationThresholdResponse&) = default;
};
// Two keys only, so the browser reads the outcome from status alone.
constexpr auto jsonFields(std::type_identity<ContaminationThresholdResponse>) {
    return std::tuple{jsonField("command", &ContaminationThresholdResponse::command),
                      jsonField("status", &ContaminationThresholdResponse::status)};
}

}  // namespace brisel::workflows
