// The messages of the checks: latency measurement and its "latency" reply, the dependency and device
// connection checks (which answer with the string-map reply of frame/replies.h).
//
// Each request is an immutable value record decoded strictly by the codec of common/json_codec.h from
// its key table (the table order is also the encoding order). Every request starts with a boolean named
// after its message key, whose value is never read: false serves as true. Decoding checks only the JSON
// form of each value, never its meaning. Reply payloads are the "data" of a desktopClientResponse
// envelope (frame/replies.h), members written in the order of each key table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "common/device_kind.h"
#include "common/enum_raw_values.h"
#include "common/json_codec.h"

namespace brisel::workflows {

using common::EnumRawValue;
using common::jsonField;

// Measure a model's inference latency on a board on a USB port ("measure_latency").
struct MeasureLatencyRequest {
    bool measureLatency = false;
    std::string command{};
    std::string host{};
    std::string authToken{};
    std::string port{};
    std::int64_t runID = 0;
    std::int64_t modelID = 0;
    std::string scheme{};
    friend bool operator==(const MeasureLatencyRequest&, const MeasureLatencyRequest&) = default;
};
constexpr auto jsonFields(std::type_identity<MeasureLatencyRequest>) {
    using R = MeasureLatencyRequest;
    return std::tuple{jsonField("measure_latency", &R::measureLatency),
                      jsonField("command", &R::command),
                      jsonField("host", &R::host),
                      jsonField("auth_token", &R::authToken),
                      jsonField("port", &R::port),
                      jsonField("run_id", &R::runID),
                      jsonField("model_id", &R::modelID),
                      jsonField("scheme", &R::scheme)};
}

// Latency measurement for a WiFi board ("measure_latency_wifi").
struct MeasureLatencyWifiRequest {
    bool measureLatencyWifi = false;
    std::string command{};
    std::string host{};
    std::string authToken{};
    std::string port{};
    std::int64_t runID = 0;
    std::string scheme{};
    friend bool operator==(const MeasureLatencyWifiRequest&, const MeasureLatencyWifiRequest&) = default;
};
constexpr auto jsonFields(std::type_identity<MeasureLatencyWifiRequest>) {
    using R = MeasureLatencyWifiRequest;
    return std::tuple{jsonField("measure_latency_wifi", &R::measureLatencyWifi),
                      jsonField("command", &R::command),
                      jsonField("host", &R::host),
                      jsonField("auth_token", &R::authToken),
                      jsonField("port", &R::port),
                      jsonField("run_id", &R::runID),
                      jsonField("scheme", &R::scheme)};
}

// Report which flashing tools are installed ("checkDependencies").
struct CheckDependenciesRequest {
    bool checkDependencies = false;
    std::string command{};
    friend bool operator==(const CheckDependenciesRequest&, const CheckDependenciesRequest&) = default;
};
constexpr auto jsonFields(std::type_identity<CheckDependenciesRequest>) {
    return std::tuple{jsonField("checkDependencies", &CheckDependenciesRequest::checkDependencies),
                      jsonField("command", &CheckDependenciesRequest::command)};
}

// Report whether a board of a kind is attached ("checkDeviceConnection").
struct CheckDeviceConnectionRequest {
    bool checkDeviceConnection = false;
    std::string command{};
    common::DeviceKind deviceKind = common::DeviceKind::SENSOR_TILE_BOX;
    friend bool operator==(const CheckDeviceConnectionRequest&,
                           const CheckDeviceConnectionRequest&) = default;
};
constexpr auto jsonFields(std::type_identity<CheckDeviceConnectionRequest>) {
    using R = CheckDeviceConnectionRequest;
    return std::tuple{jsonField("checkDeviceConnection", &R::checkDeviceConnection),
                      jsonField("command", &R::command), jsonField("deviceKind", &R::deviceKind)};
}

enum class BriselLatencyResponseStatus { info, error, warning, success, done };
inline constexpr std::array<EnumRawValue<BriselLatencyResponseStatus>, 5>
    kBriselLatencyResponseStatusRawValues{{
        {BriselLatencyResponseStatus::info, "INFO"},
        {BriselLatencyResponseStatus::error, "ERROR"},
        {BriselLatencyResponseStatus::warning, "WARNING"},
        {BriselLatencyResponseStatus::success, "SUCCESS"},
        {BriselLatencyResponseStatus::done, "DONE"},
    }};
constexpr const auto& enumRawValues(std::type_identity<BriselLatencyResponseStatus>) {
    return kBriselLatencyResponseStatusRawValues;
}

struct BriselLatencyResponseData {
    std::optional<std::string> message{};
    friend bool operator==(const BriselLatencyResponseData&, const BriselLatencyResponseData&) = default;
};
constexpr auto jsonFields(std::type_identity<BriselLatencyResponseData>) {
    return std::tuple{jsonField("message", &BriselLatencyResponseData::message)};
}

struct BriselLatencyResponse {
    std::string command = "latency";
    BriselLatencyResponseStatus status = BriselLatencyResponseStatus::info;
    BriselLatencyResponseData data{};
    friend bool operator==(const BriselLatencyResponse&, const BriselLatencyResponse&) = default;
};
constexpr auto jsonFields(std::type_identity<BriselLatencyResponse>) {
    return std::tuple{jsonField("command", &BriselLatencyResponse::command),
                      jsonField("status", &BriselLatencyResponse::status),
                      jsonField("data", &BriselLatencyResponse::data)};
}

}  // namespace brisel::workflows
