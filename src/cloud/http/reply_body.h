// The body of one reply as it arrives, kept within its limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "cloud/http/reply_body_file.h"
#include "cloud/http/result.h"
#include "common/file_descriptor.h"

namespace brisel::cloud {

// Where the bytes of a reply stay while it arrives.
enum class ReplyBodyStorage {
    memory,  // in one buffer that never grows past the limit
    // in an unnamed file of the private temporary folder (gone when closed, even after a crash), read
    // into memory only when the reply is complete, or handed over as that file: a reply that runs
    // past its limit then costs no memory, however large the limit
    file,
};

// Move-only; created, fed and taken on the session thread only.
class ReplyBody {
  public:
    // At most `limit` bytes. `request` names the request in messages ("GET http://...").
    ReplyBody(std::size_t limit, ReplyBodyStorage storage, std::string request);

    // Adds the next bytes. Errors: `responseTooLarge` when they would take the body past its limit
    // (nothing of them is kept, and the message says the reply is larger than the service accepts);
    // `transferFailed` when the file cannot be made or written (the message says what to check).
    tl::expected<void, HttpError> append(std::string_view bytes);

    // Makes room for `announced` bytes (the reply's Content-Length) at once when the body is kept in
    // memory and that fits its limit, so that it is never copied while it grows.
    void expect(std::uint64_t announced);

    // The error of a reply that announces `announced` bytes, more than the limit.
    HttpError announcedTooLarge(std::uint64_t announced) const;

    std::size_t size() const { return received; }

    // The bytes received, read back from the file when they were kept in one; the body is empty
    // afterwards. Errors: `transferFailed` when the file cannot be read back.
    tl::expected<std::string, HttpError> take();

    // The file that holds the bytes received, for a body kept in one (`keptInFile()`); the body is
    // empty afterwards.
    ReplyBodyFile takeFile();
    bool keptInFile() const { return storage == ReplyBodyStorage::file; }

  private:
    HttpError tooLarge(const std::string& announcement) const;
    tl::expected<void, HttpError> appendToFile(std::string_view bytes);
    void appendToMemory(std::string_view bytes);

    std::size_t limit;
    ReplyBodyStorage storage;
    std::string request;
    std::size_t received = 0;
    std::string bytesInMemory;  // its capacity never exceeds `limit`
    common::FileDescriptor file;
};

}  // namespace brisel::cloud
