/*
 * Caps how many short requests each browser connection has waiting or running, and tracks the
 * total. run reserves a slot under the lock and dispatches the work with an Ending captured beside
 * it. Ending's destructor releases the slot and wakes waitUntilIdle. The counts sit behind a
 * shared pointer, so work in flight can still release its slot.
 */
#include "workflows/short_requests.h"

#include <algorithm>
#include <utility>

#include "common/dispatch.h"

namespace brisel::workflows {

// Counts a short request as ended when the work item that ran it is gone, also when its work threw.
struct ShortRequests::Ending {
    Ending(std::shared_ptr<Counts> counts_, common::ProcessOwner connection_)
        : counts(std::move(counts_)), connection(std::move(connection_)) {}
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;
    ~Ending() {
        {
            std::lock_guard guard(counts->lock);
            const auto ofConnection = counts->byConnection.find(connection);
            // Erasing at zero keeps idle connections out of the map; for example, one ending
            // request takes a count of 1 to 0 and removes the entry.
            if (ofConnection != counts->byConnection.end() && --ofConnection->second == 0) {
                counts->byConnection.erase(ofConnection);
            }
            --counts->pending;
        }
        counts->changed.notify_all();
    }

    const std::shared_ptr<Counts> counts;
    const common::ProcessOwner connection;
};

ShortRequests& ShortRequests::shared() {
    static ShortRequests instance;
    return instance;
}

ShortRequests::ShortRequests(std::size_t perConnection_)
    : perConnection(std::max<std::size_t>(perConnection_, 1)), counts(std::make_shared<Counts>()) {}

bool ShortRequests::run(const WorkflowOwner& owner, std::function<void()> work) {
    {
        std::lock_guard guard(counts->lock);
        // operator[] creates a zero entry for a new connection. That entry is never refused, since
        // perConnection is at least 1, so it is always counted up.
        std::size_t& ofConnection = counts->byConnection[owner.connection];
        if (ofConnection >= perConnection) {
            return false;
        }
        ++ofConnection;
        ++counts->pending;
    }
    common::dispatchAsync(common::QualityOfService::utility,
                          [ending = std::make_shared<const Ending>(counts, owner.connection),
                           work = std::move(work)] { work(); });
    return true;
}

std::size_t ShortRequests::pending() const {
    std::lock_guard guard(counts->lock);
    return counts->pending;
}

bool ShortRequests::waitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock guard(counts->lock);
    return counts->changed.wait_for(guard, limit, [this] { return counts->pending == 0; });
}

}  // namespace brisel::workflows
