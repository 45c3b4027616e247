#include "workflows/service_routes.h"

#include "frame/requests.h"
#include "workflows/checks/check_dependencies_request_controller.h"
#include "workflows/checks/check_device_connection_request_controller.h"
#include "workflows/checks/measure_latency_request_controller.h"
#include "workflows/classification/contamination_threshold_request_controller.h"
#include "workflows/classification/live_classification_controllers.h"
#include "workflows/collection/collection_sync_request_controller.h"
#include "workflows/collection/save_data_collection_bluetooth_request_controller.h"
#include "workflows/collection/start_data_collection_request_controller.h"
#include "workflows/flash/flash_request_controller.h"
#include "workflows/flash/flash_wifi_request_controller.h"

namespace brisel::workflows {

using frame::controllerRoute;

frame::RouteTable serviceRoutes() {
    // One line per request, in table order.
    return frame::RouteTable({
        frame::handshakeRoute(),
        controllerRoute<frame::FlashRequest, FlashRequestController>("FlashRequest"),
        controllerRoute<frame::FlashWifiRequest, FlashWifiRequestController>("FlashWifiRequest"),
        controllerRoute<frame::StartDataCollectionRequest, StartDataCollectionRequestController>(
            "StartDataCollectionRequest"),
        controllerRoute<frame::SaveDataCollectionBluetoothRequest,
                        SaveDataCollectionBluetoothRequestController>("SaveDataCollectionBluetoothRequest"),
        controllerRoute<frame::LiveClassificationStartRequest, LiveClassificationStartRequestController>(
            "LiveClassificationStartRequest"),
        controllerRoute<frame::LiveClassificationStopRequest, LiveClassificationStopRequestController>(
            "LiveClassificationStopRequest"),
        controllerRoute<frame::LiveClassificationWifiStartRequest,
                        LiveClassificationWifiStartRequestController>("LiveClassificationWifiStartRequest"),
        controllerRoute<frame::MeasureLatencyRequest, MeasureLatencyRequestController>(
            "MeasureLatencyRequest"),
        controllerRoute<frame::MeasureLatencyWifiRequest, MeasureLatencyWifiRequestController>(
            "MeasureLatencyWifiRequest"),
        controllerRoute<frame::CheckDependenciesRequest, CheckDependenciesRequestController>(
            "CheckDependenciesRequest"),
        controllerRoute<frame::CheckDeviceConnectionRequest, CheckDeviceConnectionRequestController>(
            "CheckDeviceConnectionRequest"),
        controllerRoute<frame::ContaminationThresholdRequest, ContaminationThresholdRequestController>(
            "ContaminationThresholdRequest"),
        controllerRoute<frame::CollectionSyncRequest, CollectionSyncRequestController>(
            "CollectionSyncRequest"),
    });
}

}  // namespace brisel::workflows
