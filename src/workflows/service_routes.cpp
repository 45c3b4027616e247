/*
 * Builds the service's route table, mapping each request message name to its request type and
 * controller. Requests whose work runs on a workflow thread go through workflowRoute, which takes
 * a place among the running workflows or sends the feature's busy reply. The rest use
 * frame::controllerRoute and take no workflow place.
 */
#include "workflows/service_routes.h"

#include "workflows/checks/check_dependencies_request_controller.h"
#include "workflows/checks/check_device_connection_request_controller.h"
#include "workflows/checks/checks_messages.h"
#include "workflows/checks/measure_latency_request_controller.h"
#include "workflows/classification/classification_messages.h"
#include "workflows/classification/contamination_threshold_request_controller.h"
#include "workflows/classification/live_classification_controllers.h"
#include "workflows/collection/collection_messages.h"
#include "workflows/collection/collection_sync_request_controller.h"
#include "workflows/collection/save_data_collection_bluetooth_request_controller.h"
#include "workflows/collection/start_data_collection_request_controller.h"
#include "workflows/flash/flash_messages.h"
#include "workflows/flash/flash_request_controller.h"
#include "workflows/flash/flash_wifi_request_controller.h"
#include "workflows/workflow_route.h"

namespace brisel::workflows {

using frame::controllerRoute;

frame::RouteTable serviceRoutes() {
    // One line per request, in table order; a request whose work runs on a workflow thread has a
    // workflowRoute, which takes its place or answers its busy reply.
    return frame::RouteTable({
        frame::handshakeRoute(),
        workflowRoute<FlashRequest, FlashRequestController>("FlashRequest"),
        workflowRoute<FlashWifiRequest, FlashWifiRequestController>("FlashWifiRequest"),
        workflowRoute<StartDataCollectionRequest, StartDataCollectionRequestController>(
            "StartDataCollectionRequest"),
        controllerRoute<SaveDataCollectionBluetoothRequest, SaveDataCollectionBluetoothRequestController>(
            "SaveDataCollectionBluetoothRequest"),
        workflowRoute<LiveClassificationStartRequest, LiveClassificationStartRequestController>(
            "LiveClassificationStartRequest"),
        controllerRoute<LiveClassificationStopRequest, LiveClassificationStopRequestController>(
            "LiveClassificationStopRequest"),
        workflowRoute<LiveClassificationWifiStartRequest, LiveClassificationWifiStartRequestController>(
            "LiveClassificationWifiStartRequest"),
        workflowRoute<MeasureLatencyRequest, MeasureLatencyRequestController>("MeasureLatencyRequest"),
        controllerRoute<MeasureLatencyWifiRequest, MeasureLatencyWifiRequestController>(
            "MeasureLatencyWifiRequest"),
        controllerRoute<CheckDependenciesRequest, CheckDependenciesRequestController>(
            "CheckDependenciesRequest"),
        workflowRoute<CheckDeviceConnectionRequest, CheckDeviceConnectionRequestController>(
            "CheckDeviceConnectionRequest"),
        workflowRoute<ContaminationThresholdRequest, ContaminationThresholdRequestController>(
            "ContaminationThresholdRequest"),
        workflowRoute<CollectionSyncRequest, CollectionSyncRequestController>("CollectionSyncRequest"),
    });
}

}  // namespace brisel::workflows
