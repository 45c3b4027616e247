/*
 * Keeps a bounded, process-wide list of collection IDs in the order they were remembered, guarded
 * by one mutex; both calls scan the list linearly.
 */
#include "workflows/collection/uploaded_collections.h"

#include <algorithm>

namespace brisel::workflows {

UploadedCollections& UploadedCollections::shared() {
    static UploadedCollections registry;
    return registry;
}

void UploadedCollections::remember(std::int64_t collectionID) {
    std::lock_guard lock(mutex);
    if (std::find(collections.begin(), collections.end(), collectionID) != collections.end()) {
        return;
    }
    // With 1024 IDs remembered, a new one drops the oldest and the size stays 1024; a duplicate
    // has already returned above and keeps its place.
    if (collections.size() == kMostRemembered) {
        collections.pop_front();
    }
    collections.push_back(collectionID);
}

bool UploadedCollections::contains(std::int64_t collectionID) const {
    std::lock_guard lock(mutex);
    return std::find(collections.begin(), collections.end(), collectionID) != collections.end();
}

}  // namespace brisel::workflows
