/*
 * Reads back a reply body from its file with pread at explicit offsets, so reads never move a
 * shared file position. `readAll` calls `readAt` repeatedly until the recorded size is filled.
 * `temporaryFileError` builds the `transferFailed` error used here and by ReplyBody.
 */
#include "cloud/http/reply_body_file.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/system_error.h"

namespace brisel::cloud {

ReplyBodyFile::ReplyBodyFile(common::FileDescriptor body, std::size_t size, std::string requestText)
    : file(std::move(body)), bytes(size), request(std::move(requestText)) {}

tl::expected<std::size_t, HttpError> ReplyBodyFile::readAt(std::size_t offset, std::span<char> buffer) const {
    // The offset is clamped to the recorded size, so reads stop there even if the file is longer.
    // For example, with 100 bytes, offset 90 and a 32-byte buffer, `wanted` is 10.
    const std::size_t wanted = std::min(buffer.size(), bytes - std::min(offset, bytes));
    if (wanted == 0) {
        return 0;
    }
    for (;;) {
        const ssize_t read = ::pread(file.get(), buffer.data(), wanted, static_cast<off_t>(offset));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 bytes before the recorded size is reached means the file is shorter than
        // recorded, so it is reported as EIO.
        if (read <= 0) {
            return tl::unexpected(temporaryFileError("the reply to " + request + " could not be read back",
                                                     read < 0 ? errno : EIO));
        }
        return static_cast<std::size_t>(read);
    }
}

tl::expected<std::string, HttpError> ReplyBodyFile::readAll() const {
    std::string all(bytes, '\0');
    std::size_t done = 0;
    while (done < bytes) {
        // Each call covers only the rest of the string, so short reads just loop. With a size of 0
        // the descriptor is never used.
        auto read = readAt(done, std::span<char>(all.data() + done, bytes - done));
        if (!read) {
            return tl::unexpected(std::move(read.error()));
        }
        done += *read;
    }
    return all;
}

HttpError temporaryFileError(const std::string& what, int errorNumber) {
    return {HttpErrorKind::transferFailed, what + ": " + common::describeErrno(errorNumber) +
                                               "; check the free space and the permissions of the "
                                               "temporary folder"};
}

}  // namespace brisel::cloud
