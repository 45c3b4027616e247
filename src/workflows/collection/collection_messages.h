// The messages of data collection and sync: their requests and the "datacollection" reply (the
// sync answers with the string-map reply of frame/replies.h).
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
#include <vector>

#include "common/collection_kind.h"
#include "common/data_collection_type.h"
#include "common/device_kind.h"
#include "common/enum_raw_values.h"
#include "common/json_codec.h"
#include "common/sensor_kind.h"

namespace brisel::workflows {

using common::EnumRawValue;
using common::jsonField;

// The settings of one sensor of a data collection.
struct SensorConfig {
    bool enabled = false;
    common::SensorKind kind = common::SensorKind::ACCELEROMETER;
    std::optional<double> fullScaleRange{};
    double samplingRate = 0.0;
    friend bool operator==(const SensorConfig&, const SensorConfig&) = default;
};
constexpr auto jsonFields(std::type_identity<SensorConfig>) {
    return std::tuple{jsonField("enabled", &SensorConfig::enabled), jsonField("kind", &SensorConfig::kind),
                      jsonField("full_scale_range", &SensorConfig::fullScaleRange),
                      jsonField("sampling_rate", &SensorConfig::samplingRate)};
}

// Record sensor data from a board into a new cloud collection ("startDataCollection"). All keys required.
struct StartDataCollectionRequest {
    bool startDataCollection = false;
    std::int64_t projectID = 0;
    std::string command{};
    std::string host{};
    std::string authToken{};
    std::string port{};
    std::int64_t numInstances = 0;
    common::CollectionKindResponse kind = common::CollectionKindResponse::TRAINING;
    std::string label{};
    std::string datasetName{};
    std::vector<SensorConfig> sensorConfig{};  // may be empty
    std::string scheme{};
    common::DataCollectionType dataCollectionType = common::DataCollectionType::USB;
    friend bool operator==(const StartDataCollectionRequest&, const StartDataCollectionRequest&) = default;
};
constexpr auto jsonFields(std::type_identity<StartDataCollectionRequest>) {
    using R = StartDataCollectionRequest;
    return std::tuple{jsonField("startDataCollection", &R::startDataCollection),
                      jsonField("command", &R::command),
                      jsonField("project_id", &R::projectID),
                      jsonField("host", &R::host),
                      jsonField("auth_token", &R::authToken),
                      jsonField("port", &R::port),
                      jsonField("kind", &R::kind),
                      jsonField("num_instances", &R::numInstances),
                      jsonField("label", &R::label),
                      jsonField("dataset_name", &R::datasetName),
                      jsonField("sensor_config", &R::sensorConfig),
                      jsonField("scheme", &R::scheme),
                      jsonField("data_collection_type", &R::dataCollectionType)};
}

// Bytes of a Bluetooth board relayed by the browser ("saveDataCollectionBluetooth"); "data" is an
// array of numbers 0..255, possibly empty.
struct SaveDataCollectionBluetoothRequest {
    bool saveDataCollectionBluetooth = false;
    std::vector<std::uint8_t> data{};
    friend bool operator==(const SaveDataCollectionBluetoothRequest&,
                           const SaveDataCollectionBluetoothRequest&) = default;
};
constexpr auto jsonFields(std::type_identity<SaveDataCollectionBluetoothRequest>) {
    using R = SaveDataCollectionBluetoothRequest;
    return std::tuple{jsonField("saveDataCollectionBluetooth", &R::saveDataCollectionBluetooth),
                      jsonField("data", &R::data)};
}

// Upload the recorded files left in a collection's folder ("collectionSyncRequest"); no "command",
// no "scheme".
struct CollectionSyncRequest {
    bool collectionSyncRequest = false;
    std::int64_t collectionID = 0;
    std::int64_t projectID = 0;
    std::string host{};
    std::string authToken{};
    std::string port{};
    common::DeviceKind deviceKind = common::DeviceKind::SENSOR_TILE_BOX;
    friend bool operator==(const CollectionSyncRequest&, const CollectionSyncRequest&) = default;
};
constexpr auto jsonFields(std::type_identity<CollectionSyncRequest>) {
    using R = CollectionSyncRequest;
    return std::tuple{jsonField("collectionSyncRequest", &R::collectionSyncRequest),
                      jsonField("host", &R::host),
                      jsonField("auth_token", &R::authToken),
                      jsonField("port", &R::port),
                      jsonField("collection_id", &R::collectionID),
                      jsonField("project_id", &R::projectID),
                      jsonField("deviceKind", &R::deviceKind)};
}

enum class BriselDataCollectionResponseStatus {
    initialize,
    authenticate,
    opening,
    active,
    startReset,
    finishReset,
    startWaiting,
    finishWaiting,
    capturing,
    data,
    captured,
    initDisconnect,
    disconnect,
    deviceNotTransmitting,
    upload,
    done,
    error,
};
inline constexpr std::array<EnumRawValue<BriselDataCollectionResponseStatus>, 17>
    kBriselDataCollectionResponseStatusRawValues{{
        {BriselDataCollectionResponseStatus::initialize, "INITIALIZE"},
        {BriselDataCollectionResponseStatus::authenticate, "AUTHENTICATE"},
        {BriselDataCollectionResponseStatus::opening, "OPENING"},
        {BriselDataCollectionResponseStatus::active, "ACTIVE"},
        {BriselDataCollectionResponseStatus::startReset, "start reset"},
        {BriselDataCollectionResponseStatus::finishReset, "finish reset"},
        {BriselDataCollectionResponseStatus::startWaiting, "start waiting"},
        {BriselDataCollectionResponseStatus::finishWaiting, "finish waiting"},
        {BriselDataCollectionResponseStatus::capturing, "CAPTURING"},
        {BriselDataCollectionResponseStatus::data, "DATA"},
        {BriselDataCollectionResponseStatus::captured, "CAPTURED"},
        {BriselDataCollectionResponseStatus::initDisconnect, "INIT_DISCONNECT"},
        {BriselDataCollectionResponseStatus::disconnect, "DISCONNECT"},
        {BriselDataCollectionResponseStatus::deviceNotTransmitting, "NOT_TRANSMITTING"},
        {BriselDataCollectionResponseStatus::upload, "UPLOAD"},
        {BriselDataCollectionResponseStatus::done, "DONE"},
        {BriselDataCollectionResponseStatus::error, "ERROR"},
    }};
constexpr const auto& enumRawValues(std::type_identity<BriselDataCollectionResponseStatus>) {
    return kBriselDataCollectionResponseStatusRawValues;
}

// Progress of a data collection. Written in the order collected, uploaded, message, final, duration,
// data, collection_id, project_id, event_range (not the declaration order).
struct BriselDataCollectionResponseData {
    std::int64_t collected = 0;
    std::int64_t uploaded = 0;
    std::optional<std::string> message{};
    std::optional<std::int64_t> collectionID{};
    std::int64_t projectID = 0;
    std::vector<float> eventRange{};
    bool final = false;
    std::optional<double> duration{};
    std::optional<std::map<std::string, std::vector<std::vector<float>>>> data{};
    friend bool operator==(const BriselDataCollectionResponseData&,
                           const BriselDataCollectionResponseData&) = default;
};
constexpr auto jsonFields(std::type_identity<BriselDataCollectionResponseData>) {
    using R = BriselDataCollectionResponseData;
    return std::tuple{jsonField("collected", &R::collected),
                      jsonField("uploaded", &R::uploaded),
                      jsonField("message", &R::message),
                      jsonField("final", &R::final),
                      jsonField("duration", &R::duration),
                      jsonField("data", &R::data),
                      jsonField("collection_id", &R::collectionID),
                      jsonField("project_id", &R::projectID),
                      jsonField("event_range", &R::eventRange)};
}

struct BriselDataCollectionResponse {
    std::string command = "datacollection";
    BriselDataCollectionResponseStatus status = BriselDataCollectionResponseStatus::initialize;
    BriselDataCollectionResponseData data{};
    friend bool operator==(const BriselDataCollectionResponse&,
                           const BriselDataCollectionResponse&) = default;
};
constexpr auto jsonFields(std::type_identity<BriselDataCollectionResponse>) {
    return std::tuple{jsonField("command", &BriselDataCollectionResponse::command),
                      jsonField("status", &BriselDataCollectionResponse::status),
                      jsonField("data", &BriselDataCollectionResponse::data)};
}

}  // namespace brisel::workflows
