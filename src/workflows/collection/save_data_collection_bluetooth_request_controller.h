// The controller of "saveDataCollectionBluetooth": bytes of a Bluetooth board relayed by the browser.
#pragma once

#include <memory>

#include "frame/brisel_action.h"
#include "frame/websocket.h"
#include "workflows/collection/collection_messages.h"

namespace brisel::workflows {

class SaveDataCollectionBluetoothRequestController final : public frame::BriselAction {
  public:
    SaveDataCollectionBluetoothRequestController(std::shared_ptr<frame::WebSocket> connection,
                                                 SaveDataCollectionBluetoothRequest data);

    // Appends the request's bytes to the relay buffer (bounded; device/boards/bluetooth_relay.h). No reply,
    // no log line. Websocket thread.
    void respond() override;

  private:
    std::shared_ptr<frame::WebSocket> ws;
    SaveDataCollectionBluetoothRequest saveDataCollectionBluetoothRequest;
};

}  // namespace brisel::workflows
