// Complete texts and key forms of the collection requests (workflows/collection/collection_messages.h).
#pragma once

#include <string_view>
#include <vector>

#include "workflows/collection/collection_messages.h"
#include "workflows/request_forms.h"

namespace brisel::workflows::fixtures {

// A request that sets every key. The port is a string while project_id is a number. The second
// sensor is disabled, has no full_scale_range, and has a fractional sampling_rate of 12.5.
inline constexpr std::string_view kStartDataCollectionRequest =
    R"({"startDataCollection":true,"command":"collect","project_id":4,"host":"127.0.0.1","auth_token":"tok",)"
    R"("port":"443","kind":"VALIDATION","num_instances":3,"label":"walk","dataset_name":"set 1",)"
    R"("sensor_config":[{"enabled":true,"kind":"accel","full_scale_range":4,"sampling_rate":100},)"
    R"({"enabled":false,"kind":"magno","sampling_rate":12.5}],"scheme":"https","data_collection_type":"WIFI"})";

// The byte values 0, 1, 127, 128 and 255 cover both ends of a byte and the step from 127 to 128.
inline constexpr std::string_view kSaveDataCollectionBluetoothRequest =
    R"({"saveDataCollectionBluetooth":true,"data":[0,1,127,128,255]})";

// The deviceKind key is camel case, unlike the snake-case collection_id and project_id that sit
// beside it.
inline constexpr std::string_view kCollectionSyncRequest =
    R"({"collectionSyncRequest":true,"host":"localhost","auth_token":"tok","port":"8000","collection_id":31,)"
    R"("project_id":4,"deviceKind":"QORVO_SAMD51"})";

// Each KeyForm names a key, says whether it is required, and gives a value of the wrong kind for
// that key. The text's host, auth_token and port are not listed here; the list is passed through
// withCloudKeys instead.
inline const std::vector<KeyForm> kStartDataCollectionKeys =
    withCloudKeys({messageKey("startDataCollection"),
                   key::command,
                   key::projectId,
                   {"kind", required, wrong::collectionKind},
                   {"num_instances", required, wrong::integer},
                   {"label", required, wrong::text},
                   {"dataset_name", required, wrong::text},
                   {"sensor_config", required, wrong::sensorList},
                   key::scheme,
                   {"data_collection_type", required, wrong::linkKind}});

// This list is built without withCloudKeys, because this request carries only its marker key and
// the byte array.
inline const std::vector<KeyForm> kSaveDataCollectionBluetoothKeys{messageKey("saveDataCollectionBluetooth"),
                                                                   {"data", required, wrong::bytes}};

// The sync request needs the collection id, project id and device kind on top of whatever
// withCloudKeys adds.
inline const std::vector<KeyForm> kCollectionSyncKeys =
    withCloudKeys({messageKey("collectionSyncRequest"),
                   {"collection_id", required, wrong::integer},
                   key::projectId,
                   key::deviceKind});

inline std::vector<RequestForm> collectionRequestForms() {
    // Each form ties together a decoded type, the name its test cases get, the complete text and
    // its key forms, all for the parameterized RequestFormTest.
    return {
        form<StartDataCollectionRequest>("StartDataCollectionRequest", kStartDataCollectionRequest,
                                         kStartDataCollectionKeys),
        form<SaveDataCollectionBluetoothRequest>("SaveDataCollectionBluetoothRequest",
                                                 kSaveDataCollectionBluetoothRequest,
                                                 kSaveDataCollectionBluetoothKeys),
        form<CollectionSyncRequest>("CollectionSyncRequest", kCollectionSyncRequest, kCollectionSyncKeys)};
}

}  // namespace brisel::workflows::fixtures
