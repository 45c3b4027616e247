// Complete texts and key forms of the requests of the checks (workflows/checks/checks_messages.h).
#pragma once

#include <string_view>
#include <vector>

#include "workflows/checks/checks_messages.h"
#include "workflows/request_forms.h"

namespace brisel::workflows::fixtures {

// Each request text is complete JSON whose first key names the message. Its port is a string and
// its run and model ids are numbers.
inline constexpr std::string_view kMeasureLatencyRequest =
    R"({"measure_latency":true,"command":"latency","host":"localhost","auth_token":"tok","port":"8000",)"
    R"("run_id":17,"model_id":9,"scheme":"http"})";

// Matches its key list: it has no model_id.
inline constexpr std::string_view kMeasureLatencyWifiRequest =
    R"({"measure_latency_wifi":true,"command":"latency","host":"localhost","auth_token":"tok","port":"8000",)"
    R"("run_id":17,"scheme":"http"})";

// Carries no host, token or port, so its key list is built without withCloudKeys.
inline constexpr std::string_view kCheckDependenciesRequest =
    R"({"checkDependencies":true,"command":"deps"})";

inline constexpr std::string_view kCheckDeviceConnectionRequest =
    R"({"checkDeviceConnection":true,"command":"check","deviceKind":"NANO_33_BLE_REV2"})";

// withCloudKeys takes the keys of the message's own fields. The cloud request texts above each
// carry host, auth_token and port besides them.
inline const std::vector<KeyForm> kMeasureLatencyKeys =
    withCloudKeys({messageKey("measure_latency"), key::command, key::runId, key::modelId, key::scheme});

inline const std::vector<KeyForm> kMeasureLatencyWifiKeys =
    withCloudKeys({messageKey("measure_latency_wifi"), key::command, key::runId, key::scheme});

// Plain lists for the two requests that never reach the cloud.
inline const std::vector<KeyForm> kCheckDependenciesKeys{messageKey("checkDependencies"), key::command};

inline const std::vector<KeyForm> kCheckDeviceConnectionKeys{messageKey("checkDeviceConnection"),
                                                             key::command, key::deviceKind};

// Pairs each request type with its name, full text and key forms. The name is what the
// parameterised test suite shows for each case.
inline std::vector<RequestForm> checksRequestForms() {
    return {form<MeasureLatencyRequest>("MeasureLatencyRequest", kMeasureLatencyRequest, kMeasureLatencyKeys),
            form<MeasureLatencyWifiRequest>("MeasureLatencyWifiRequest", kMeasureLatencyWifiRequest,
                                            kMeasureLatencyWifiKeys),
            form<CheckDependenciesRequest>("CheckDependenciesRequest", kCheckDependenciesRequest,
                                           kCheckDependenciesKeys),
            form<CheckDeviceConnectionRequest>("CheckDeviceConnectionRequest", kCheckDeviceConnectionRequest,
                                               kCheckDeviceConnectionKeys)};
}

}  // namespace brisel::workflows::fixtures
