/*
 * Relays bytes that a browser passes on from a Bluetooth board: the controller keeps the
 * connection and the decoded request, and respond() hands the request's bytes to the device relay.
 */
#include "workflows/collection/save_data_collection_bluetooth_request_controller.h"

#include <utility>

#include "device/boards/bluetooth_relay.h"

namespace brisel::workflows {

SaveDataCollectionBluetoothRequestController::SaveDataCollectionBluetoothRequestController(
    std::shared_ptr<frame::WebSocket> connection, SaveDataCollectionBluetoothRequest data)
    : ws(std::move(connection)), saveDataCollectionBluetoothRequest(std::move(data)) {}

void SaveDataCollectionBluetoothRequestController::respond() {
    device::relayBluetoothBytes(saveDataCollectionBluetoothRequest.data);
}

}  // namespace brisel::workflows
