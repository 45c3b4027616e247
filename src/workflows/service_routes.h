// The requests that the service serves: its route table.
#pragma once

#include "frame/route_table.h"

namespace brisel::workflows {

// The route table of the service: the handshake first, then one route per feature request. Where
// several routes decode a message the last one wins, so the order is part of the protocol.
frame::RouteTable serviceRoutes();

}  // namespace brisel::workflows
