/*
 * Collects a reply's body under a byte limit, either in one string or in an unnamed temporary
 * file. `append` checks the limit, stores the bytes through `appendToMemory` or `appendToFile`,
 * and only then counts them in `received`. For file storage the file is opened by the first
 * `append`. `take` hands back the bytes, reading them through `takeFile` for a file. Both `take`
 * and `takeFile` reset the count to zero.
 */
#include "cloud/http/reply_body.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/paths.h"

namespace brisel::cloud {

namespace {

// An unnamed file for reading and writing in `folder`: O_TMPFILE, or a named file unlinked at once
// where the file system has no unnamed ones. Returns -1 with errno set when neither can be made.
int openUnnamedFile(const std::filesystem::path& folder) {
    // O_TMPFILE takes the folder itself as the path. Only the three errors that mean no unnamed
    // file can be made there lead to the fallback; any other error is returned as it is.
    const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return unnamed;
    }
    std::string name = (folder / "reply-XXXXXX").string();
    // mkostemp fills in the six X characters in place, so the buffer must be writable. Unlinking
    // the file right away leaves the open descriptor as its only reference.
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) {
        ::unlink(name.c_str());
    }
    return named;
}

}  // namespace

ReplyBody::ReplyBody(std::size_t mostBytes, ReplyBodyStorage kept, std::string requestText)
    : limit(mostBytes), storage(kept), request(std::move(requestText)) {}

tl::expected<void, HttpError> ReplyBody::append(std::string_view bytes) {
    // This is a subtraction rather than `received + size` because `received` never exceeds
    // `limit`, so the subtraction cannot wrap. For example, with limit 100 and 90 bytes received,
    // 20 more bytes are refused and none are kept.
    if (bytes.size() > limit - received) {
        return tl::unexpected(tooLarge("its body runs past that"));
    }
    if (storage == ReplyBodyStorage::file) {
        if (auto written = appendToFile(bytes); !written) {
            return written;
        }
    } else {
        appendToMemory(bytes);
    }
    received += bytes.size();
    return {};
}

void ReplyBody::expect(std::uint64_t announced) {
    // The value is compared with `limit` before the cast, so the cast cannot truncate. A buffer is
    // only ever enlarged here, never shrunk.
    if (storage == ReplyBodyStorage::memory && announced <= limit && announced > bytesInMemory.capacity()) {
        bytesInMemory.reserve(static_cast<std::size_t>(announced));
    }
}

HttpError ReplyBody::announcedTooLarge(std::uint64_t announced) const {
    return tooLarge("it announces " + std::to_string(announced) + " bytes");
}

HttpError ReplyBody::tooLarge(const std::string& announcement) const {
    return {HttpErrorKind::responseTooLarge, "the reply to " + request +
                                                 " is larger than the service accepts for it (at most " +
                                                 std::to_string(limit) + " bytes; " + announcement +
                                                 "); it was not read, and the request is not tried again"};
}

void ReplyBody::appendToMemory(std::string_view bytes) {
    const std::size_t needed = bytesInMemory.size() + bytes.size();
    if (needed > bytesInMemory.capacity()) {
        // Doubles as append would, but never past the limit, so a reply at its limit holds no more
        // (a fresh string, since growing one in place may round its capacity up to twice the old).
        std::string grown;
        // `needed` is at most `limit`, because `append` checked it first. For example, with
        // capacity 64, size 60, 10 new bytes and limit 100: needed is 70, doubling gives 128, and
        // the limit cuts that to 100.
        grown.reserve(std::min(limit, std::max(needed, bytesInMemory.capacity() * 2)));
        grown.append(bytesInMemory);
        bytesInMemory.swap(grown);
    }
    bytesInMemory.append(bytes);
}

tl::expected<void, HttpError> ReplyBody::appendToFile(std::string_view bytes) {
    // An empty body therefore never creates a file.
    if (!file.valid()) {
        auto folder = common::privateTempFolder();
        if (!folder) {
            return tl::unexpected(
                HttpError{HttpErrorKind::transferFailed,
                          "the reply to " + request + " could not be kept: " + folder.error()});
        }
        file.reset(openUnnamedFile(*folder));
        if (!file.valid()) {
            return tl::unexpected(temporaryFileError(
                "the reply to " + request + " could not be kept in " + folder->string(), errno));
        }
    }
    while (!bytes.empty()) {
        // A write may take only part of the bytes, so the loop repeats until all are written. A
        // write that returns 0 is reported as ENOSPC.
        const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return tl::unexpected(temporaryFileError("the reply to " + request + " could not be kept",
                                                     written < 0 ? errno : ENOSPC));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

tl::expected<std::string, HttpError> ReplyBody::take() {
    if (storage == ReplyBodyStorage::memory) {
        received = 0;
        // Exchanging with an empty string releases the buffer as well as emptying it.
        return std::exchange(bytesInMemory, {});
    }
    // The temporary ReplyBodyFile closes, and so removes, the file once it has been read. With no
    // bytes received there is no file, and readAll reads nothing.
    return takeFile().readAll();
}

ReplyBodyFile ReplyBody::takeFile() {
    // The descriptor moves out, so a later `append` would open a fresh file.
    return ReplyBodyFile(std::move(file), std::exchange(received, 0), request);
}

}  // namespace brisel::cloud
