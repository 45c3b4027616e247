// The body of a complete reply, still in the unnamed file that it was kept in while it arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "cloud/http/result.h"
#include "common/file_descriptor.h"

namespace brisel::cloud {

// Owns the file: the file is gone (it has no name) once this is destroyed. Reading does not change
// it, so that several threads may read it at once.
class ReplyBodyFile {
  public:
    // `file` holds the `size` bytes of the body; `request` names the request in messages ("GET ...").
    ReplyBodyFile(common::FileDescriptor file, std::size_t size, std::string request);

    std::size_t size() const { return bytes; }

    // Reads up to buffer.size() bytes from `offset` on; how many were read, 0 at the end of the body.
    // Errors: `transferFailed` when the file cannot be read (the message says what to check).
    tl::expected<std::size_t, HttpError> readAt(std::size_t offset, std::span<char> buffer) const;

    // All bytes of the body, in memory. Errors: as readAt.
    tl::expected<std::string, HttpError> readAll() const;

  private:
    common::FileDescriptor file;
    std::size_t bytes;
    std::string request;
};

// The error of a file of the private temporary folder that could not be made, written or read:
// `what`, the system's text of `errorNumber` and what to check.
HttpError temporaryFileError(const std::string& what, int errorNumber);

}  // namespace brisel::cloud
