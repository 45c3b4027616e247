// Complete texts and key forms of the flashing requests (workflows/flash/flash_messages.h).
#pragma once

#include <string_view>
#include <vector>

#include "workflows/flash/flash_messages.h"
#include "workflows/request_forms.h"

namespace brisel::workflows::fixtures {

// Carries every optional key (model_kind, project_id, skip_flash), so each one has a value the
// table-driven tests can delete, null and spoil in turn.
inline constexpr std::string_view kFlashRequest =
    R"({"flashRequest":true,"command":"flash","host":"localhost","auth_token":"tok","model_kind":"RANDOM_FOREST",)"
    R"("port":"8000","run_id":17,"project_id":4,"libname":"lib-rf.bin","scheme":"http","skip_flash":false})";

// Differs from kFlashRequest in more than its message key (model kind, run id, scheme, skip_flash
// true), so the two fixtures never decode to equal values.
inline constexpr std::string_view kFlashWifiRequest =
    R"({"flashWifiRequest":true,"command":"flash","host":"localhost","auth_token":"tok","model_kind":"ANN",)"
    R"("port":"8000","run_id":18,"project_id":4,"libname":"lib-ann.bin","scheme":"https","skip_flash":true})";

inline constexpr std::string_view kFlashWifiConfigRequest =
    R"({"flashWifiConfigRequest":true,"command":"config","host":"localhost","auth_token":"tok","port":"8000",)"
    R"("run_id":17,"libname":"cfg.bin","scheme":"http","config":"ssid=x"})";

// Shared by both flash requests, whose key layouts match except for the message key, which is made
// from `requestKey` by messageKey. Each entry pairs a key with whether it may be absent and a
// value of the wrong JSON form, and withCloudKeys receives the list as built here.
inline std::vector<KeyForm> flashKeys(std::string_view requestKey) {
    return withCloudKeys({messageKey(requestKey),
                          key::command,
                          {"model_kind", optional, wrong::text},
                          key::runId,
                          {"project_id", optional, wrong::integer},
                          {"libname", required, wrong::text},
                          key::scheme,
                          {"skip_flash", optional, wrong::boolean}});
}

// Every key listed is required; beside the flash lists it has no model_kind, project_id or
// skip_flash, and it adds config.
inline const std::vector<KeyForm> kFlashWifiConfigKeys = withCloudKeys({messageKey("flashWifiConfigRequest"),
                                                                        key::command,
                                                                        key::runId,
                                                                        {"libname", required, wrong::text},
                                                                        key::scheme,
                                                                        {"config", required, wrong::text}});

// One form per flash request type, each binding the type, its display name, its full text and its
// key forms; the parameterised RequestFormTest suite is instantiated over this list.
inline std::vector<RequestForm> flashRequestForms() {
    return {form<FlashRequest>("FlashRequest", kFlashRequest, flashKeys("flashRequest")),
            form<FlashWifiRequest>("FlashWifiRequest", kFlashWifiRequest, flashKeys("flashWifiRequest")),
            form<FlashWifiConfigRequest>("FlashWifiConfigRequest", kFlashWifiConfigRequest,
                                         kFlashWifiConfigKeys)};
}

}  // namespace brisel::workflows::fixtures
