/*
 * Starts a reserved workflow on a thread of its own, sending the feature's busy reply when
 * runWorkflow reports busy.
 */
#include "workflows/workflow_route.h"

namespace brisel::workflows {

WorkflowPlace::WorkflowPlace(WorkflowReservation reservation_,
                             std::function<void(const std::string& message)> refuse_)
    : reservation(std::move(reservation_)), refuse(std::move(refuse_)) {}

// Rvalue-qualified, so a place starts its work at most once.
void WorkflowPlace::start(std::function<void()> work) && {
    if (runWorkflow(std::move(reservation), std::move(work)) == WorkflowStart::busy) {
        refuse(busyMessage(WorkflowRefusal::serviceBusy));
    }
}

}  // namespace brisel::workflows
