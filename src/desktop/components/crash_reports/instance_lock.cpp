#include "desktop/components/crash_reports/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace brisel::desktop::components {

namespace {

std::string errnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

bool lockAtOnce(int descriptor) {
    int result = 0;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// Whether `descriptor` is open on the file that `file` names now.
bool isTheFileNamed(int descriptor, const std::filesystem::path& file) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(descriptor, &opened) == 0 && ::lstat(file.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

tl::expected<InstanceLock, std::string> InstanceLock::acquire(const std::filesystem::path& file) {
    std::filesystem::path unlocked = file;
    unlocked += kUnlockedSuffix;
    // A start that cleans up takes over an unlocked file of this name (one left by a process that died
    // before it locked it), so between our creating and our locking it, it may take ours: then we make
    // it anew.
    std::string failure;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int descriptor =
            ::open(unlocked.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor < 0) {
            return tl::make_unexpected("cannot create " + unlocked.string() + ": " + errnoText(errno));
        }
        InstanceLock lock(unlocked, descriptor);
        if (!lockAtOnce(descriptor)) {
            failure = "cannot lock " + unlocked.string() + ": " + errnoText(errno);
            ::close(std::exchange(lock.descriptor, -1));  // the one who holds it removes it
            continue;
        }
        if (::rename(unlocked.c_str(), file.c_str()) == 0) {
            lock.file = file;
            return lock;
        }
        failure = "cannot rename " + unlocked.string() + ": " + errnoText(errno);
        if (errno != ENOENT) {
            break;
        }
    }
    return tl::make_unexpected(failure);
}

std::optional<InstanceLock> InstanceLock::takeOverIfGone(const std::filesystem::path& file) {
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) {
        // Missing: its instance has quit, or never got as far as locking. Any other reason (not ours to
        // open, say) counts as held: the files beside it are left alone.
        return errno == ENOENT ? std::optional(InstanceLock(file, -1)) : std::nullopt;
    }
    InstanceLock lock(file, descriptor);
    if (!lockAtOnce(descriptor)) {
        lock.descriptor = -1;  // held by a live instance: neither removed nor kept open
        ::close(descriptor);
        return std::nullopt;
    }
    return lock;
}

std::optional<InstanceLock> InstanceLock::claim(const std::filesystem::path& file) {
    // A holder removes the file before it lets go of the lock: a lock taken on a file that no longer
    // has this name was let go of meanwhile, and the name is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int descriptor =
            ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (descriptor < 0) {
            return std::nullopt;
        }
        InstanceLock lock(file, descriptor);
        const bool locked = lockAtOnce(descriptor);
        if (locked && isTheFileNamed(descriptor, file)) {
            return lock;
        }
        lock.descriptor = -1;  // held by a live holder, or let go of meanwhile: not ours to remove
        ::close(descriptor);
        if (!locked) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

InstanceLock::InstanceLock(std::filesystem::path lockFile, int lockDescriptor)
    : file(std::move(lockFile)), descriptor(lockDescriptor) {}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : file(std::move(other.file)), descriptor(std::exchange(other.descriptor, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        file = std::move(other.file);
        descriptor = std::exchange(other.descriptor, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    release();
}

void InstanceLock::release() noexcept {
    if (descriptor < 0) {
        return;
    }
    ::unlink(file.c_str());  // still locked: nobody takes this file over meanwhile
    ::close(std::exchange(descriptor, -1));
}

}  // namespace brisel::desktop::components
