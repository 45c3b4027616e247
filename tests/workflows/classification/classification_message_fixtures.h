// Complete texts and key forms of the classification requests
// (workflows/classification/classification_messages.h).
#pragma once

#include <string_view>
#include <vector>

#include "workflows/classification/classification_messages.h"
#include "workflows/request_forms.h"

namespace brisel::workflows::fixtures {

// latency_exists appears here, as its key form makes it required. threshold_value appears too,
// though its form makes it optional.
inline constexpr std::string_view kLiveClassificationStartRequest =
    R"({"liveClassificationStartRequest":true,"command":"classify","host":"localhost","auth_token":"tok",)"
    R"("port":"8000","run_id":17,"model_id":9,"threshold_value":0.7,"latency_exists":true,"scheme":"http"})";

// The stop request is only the message key, here set to false. It carries no command or cloud
// fields.
inline constexpr std::string_view kLiveClassificationStopRequest =
    R"({"liveClassificationStopRequest":false})";

// The WiFi start text carries no model_id, threshold or latency flag, matching its key list.
inline constexpr std::string_view kLiveClassificationWifiStartRequest =
    R"({"liveClassificationWifiStartRequest":true,"command":"classify","host":"localhost","auth_token":"tok",)"
    R"("port":"8000","run_id":17,"scheme":"http"})";

// This request has no command key.
inline constexpr std::string_view kContaminationThresholdRequest =
    R"({"contaminationThresholdRequest":true,"host":"localhost","auth_token":"tok","port":"8000",)"
    R"("run_id":17,"model_id":9})";

// For the two classification fields: threshold_value may be absent but must be a real number when
// present. latency_exists must be present and boolean.
inline const std::vector<KeyForm> kLiveClassificationStartKeys =
    withCloudKeys({messageKey("liveClassificationStartRequest"),
                   key::command,
                   key::runId,
                   key::modelId,
                   {"threshold_value", optional, wrong::real},
                   {"latency_exists", required, wrong::boolean},
                   key::scheme});

// Only the message key, with no withCloudKeys, since the stop text has no cloud fields.
inline const std::vector<KeyForm> kLiveClassificationStopKeys{messageKey("liveClassificationStopRequest")};

inline const std::vector<KeyForm> kLiveClassificationWifiStartKeys =
    withCloudKeys({messageKey("liveClassificationWifiStartRequest"), key::command, key::runId, key::scheme});

// The key list leaves out key::command, to match the text.
inline const std::vector<KeyForm> kContaminationThresholdKeys =
    withCloudKeys({messageKey("contaminationThresholdRequest"), key::runId, key::modelId});

// One form for each classification request, each named after its type for the parameterised tests.
inline std::vector<RequestForm> classificationRequestForms() {
    return {
        form<LiveClassificationStartRequest>("LiveClassificationStartRequest",
                                             kLiveClassificationStartRequest, kLiveClassificationStartKeys),
        form<LiveClassificationStopRequest>("LiveClassificationStopRequest", kLiveClassificationStopRequest,
                                            kLiveClassificationStopKeys),
        form<LiveClassificationWifiStartRequest>("LiveClassificationWifiStartRequest",
                                                 kLiveClassificationWifiStartRequest,
                                                 kLiveClassificationWifiStartKeys),
        form<ContaminationThresholdRequest>("ContaminationThresholdRequest", kContaminationThresholdRequest,
                                            kContaminationThresholdKeys)};
}

}  // namespace brisel::workflows::fixtures
