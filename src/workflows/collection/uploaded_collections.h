// The collections whose last uploads ended after the wait for them (a recording's or a collection
// sync's), all succeeded, and whose DONE status the cloud then took: their browsers heard an ERROR that
// advised a sync, and that sync finds nothing left to upload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace brisel::workflows {

// Kept for the life of the process: a service started later knows none of them. Any thread.
class UploadedCollections {
  public:
    // The most collections remembered; the one remembered first is forgotten to make room.
    static constexpr std::size_t kMostRemembered = 1024;

    // The one registry of the service.
    static UploadedCollections& shared();

    void remember(std::int64_t collectionID);
    bool contains(std::int64_t collectionID) const;

  private:
    mutable std::mutex mutex;
    std::deque<std::int64_t> collections;  // guarded by mutex; the first remembered first
};

}  // namespace brisel::workflows
