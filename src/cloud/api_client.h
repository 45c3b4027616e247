// The REST client: typed and raw calls of the cloud REST interface, with retries.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

#include "cloud/api_client_settings.h"
#include "cloud/api_error.h"
#include "cloud/http/method.h"
#include "cloud/http/reply_body_file.h"
#include "cloud/url_request.h"
#include "common/json_codec.h"
#include "common/json_stream_decoder.h"

namespace brisel::cloud {

// A decoded record, the body bytes of a raw call, or the error of the call.
template <class T>
using APIResult = tl::expected<T, APIError>;

// What `Endpoint::request()` gives: the finished request, or why it could not be built. A plain
// `URLRequest` converts to it.
using BuiltRequest = tl::expected<URLRequest, APIError>;

// `request` with `stop` as its stop token; an error stays as it is. Any thread.
BuiltRequest withStopToken(BuiltRequest request, std::stop_token stop);

// The body of a 2xx reply as a call receives it: its bytes, or the file that still holds them.
struct ReplyContent {
    std::string bytes;
    std::shared_ptr<const ReplyBodyFile> file;  // when set, `bytes` is empty
};

// How a call wants the body of a large reply (one whose limit keeps it in a file while it arrives).
enum class ReplyBodyForm {
    bytes,  // read back into memory
    file,   // left in its file, to be read piece by piece
};

// A record that the typed calls decode while its text is read, by a function of its own
// `decodeStreamedReply(std::type_identity<Record>, const common::JsonTextReader&)` found by
// argument-dependent lookup: a large reply is then read from the file it was kept in, never into
// memory whole, and the file goes as soon as it is decoded.
template <class Record>
concept StreamedReply = requires(const common::JsonTextReader& read) {
    { decodeStreamedReply(std::type_identity<Record>{}, read) } -> std::same_as<common::JsonResult<Record>>;
};

// The final texts of the client.
inline constexpr std::string_view kNoConnectionText{"Failed to load data, please check your connection"};
inline constexpr std::string_view kTryAgainLaterText{"An error has occured, please try again later"};

// Sends requests of the cloud REST interface and hands each caller one outcome.
//
// Every call first checks that the request's method fits the operation (GET for `get` and `getData`,
// POST for `post`, PATCH for `patch` and `patchData`, compared exactly). A request that does not fit,
// or that could not be built, is not sent: the check logs at critical and the completion runs at once
// on the caller's thread, before the operation returns. Otherwise the operation returns at once and
// the call runs in the background: up to `RetryPolicy::maxTries` tries (5), waiting n x the wait unit
// after try n (5, 10, 15, 20 s), scheduled on the timer, never by a sleeping thread. Transport
// failures, replies without status and every non-2xx status are retried alike; a 2xx reply ends the
// call, and so does a reply larger than the request's limit (`responseTooLarge`: every try would get
// it again), with its status and the transport's text. A typed call decodes the 2xx body strictly into
// the record (a decoding failure is final, not retried), from the received bytes, which it releases
// once parsed, or for a `StreamedReply` record while its text is read; a raw call hands over the body
// bytes. Each try's outcome is logged ("Network request (n): <method> <url>" at info, then the failure
// lines at error).
//
// A call whose request's stop token (`URLRequest::stopToken`) stops makes no further try: the try in
// flight is cancelled at once (its connection closed), a call waiting between tries ends when the wait
// is over, and the call completes with an error without status whose message says it was cancelled,
// logged at info only ("Network request cancelled: <method> <url>; its sender gave it up"). A reply
// that arrived before the stop is handled as without it.
//
// The completion runs exactly once. Apart from the refusals above it runs on a thread of the global
// queue of default priority, never while the operation is still running; it must not throw, and it
// should hand long work on (a workflow waits for it on a thread of its own): the pool has a bound
// (common::kMaxGlobalQueueThreads), and a completion that blocks holds other work back.
//
// The client holds only its settings; calls share nothing and run in parallel. Any thread.
class APIClient {
  public:
    template <class Record>
    using Completion = std::function<void(APIResult<Record>)>;
    // The body bytes of a 2xx reply (any bytes, possibly empty), or the error.
    using DataCompletion = std::function<void(APIResult<std::string>)>;

    explicit APIClient(APIClientSettings settings = {});

    const APIClientSettings& settings() const { return clientSettings; }

    // Typed calls: the 2xx body decoded into `Record` with the strict codec.
    template <class Record>
    void get(const BuiltRequest& request, Completion<Record> completion) const;
    template <class Record>
    void post(const BuiltRequest& request, Completion<Record> completion) const;
    template <class Record>
    void patch(const BuiltRequest& request, Completion<Record> completion) const;

    // Raw calls: the 2xx body's bytes, not decoded.
    void getData(const BuiltRequest& request, DataCompletion completion) const;
    void patchData(const BuiltRequest& request, DataCompletion completion) const;

  private:
    // The error that keeps `request` from being sent by the operation named `operation` ("get",
    // "post", "patch"), logged at critical; none when it may be sent.
    static std::optional<APIError> refusal(const BuiltRequest& request, const HTTPMethod& expected,
                                           std::string_view operation);

    using ContentCompletion = std::function<void(APIResult<ReplyContent>)>;

    template <class Record>
    void networkRequest(const URLRequest& request, Completion<Record> completion) const;
    void genericNetworkRequest(const URLRequest& request, ReplyBodyForm form,
                               ContentCompletion completion) const;
    // A raw call: the body's bytes.
    void dataRequest(const URLRequest& request, DataCompletion completion) const;

    APIClientSettings clientSettings;
};

// The failure of a 2xx body that does not decode into the record: the decoding text (see
// decoding_failure.h) without status code, logged at critical followed by the caller's source file
// and line (compiler builtins: clang 14 has no std::source_location with this libstdc++). Any thread.
APIError decodingError(const common::JsonError& error, const char* file = __builtin_FILE(),
                       int line = __builtin_LINE());

// A reader of the body in `file`, from its start. When the file cannot be read, the text ends there
// and `failure` says why. The file must outlive the reader.
common::JsonTextReader readerOf(const ReplyBodyFile& file, std::optional<HttpError>& failure);

// The failure of a call whose 2xx body could not be read back from its file, logged at error.
APIError unreadableBodyError(const HttpError& error);

// The record of a reply body. The text goes once it is parsed and the parsed tree once it is decoded,
// so that a large reply is never held three times over; a `StreamedReply` record is decoded while its
// text is read, and its file goes once it is decoded. A decoding failure is logged (decodingError).
template <class Record>
APIResult<Record> decodeReply(ReplyContent body) {
    if constexpr (StreamedReply<Record>) {
        std::optional<HttpError> unreadable;
        const common::JsonTextReader read =
            body.file ? readerOf(*body.file, unreadable) : common::readerOf(body.bytes);
        common::JsonResult<Record> record = decodeStreamedReply(std::type_identity<Record>{}, read);
        body.file.reset();
        if (unreadable) {
            return tl::unexpected(unreadableBodyError(*unreadable));
        }
        if (!record) {
            return tl::unexpected(decodingError(record.error()));
        }
        return std::move(*record);
    } else {
        common::JsonResult<common::Json> json = common::parseJson(body.bytes);
        std::string().swap(body.bytes);
        if (!json) {
            return tl::unexpected(decodingError(json.error()));
        }
        common::JsonResult<Record> record = common::decodeJson<Record>(*json);
        if (!record) {
            return tl::unexpected(decodingError(record.error()));
        }
        return std::move(*record);
    }
}

template <class Record>
void APIClient::get(const BuiltRequest& request, Completion<Record> completion) const {
    if (auto refused = refusal(request, HTTPMethod::get(), "get")) {
        completion(tl::unexpected(std::move(*refused)));
        return;
    }
    networkRequest<Record>(*request, std::move(completion));
}

template <class Record>
void APIClient::post(const BuiltRequest& request, Completion<Record> completion) const {
    if (auto refused = refusal(request, HTTPMethod::post(), "post")) {
        completion(tl::unexpected(std::move(*refused)));
        return;
    }
    networkRequest<Record>(*request, std::move(completion));
}

template <class Record>
void APIClient::patch(const BuiltRequest& request, Completion<Record> completion) const {
    if (auto refused = refusal(request, HTTPMethod::patch(), "patch")) {
        completion(tl::unexpected(std::move(*refused)));
        return;
    }
    networkRequest<Record>(*request, std::move(completion));
}

template <class Record>
void APIClient::networkRequest(const URLRequest& request, Completion<Record> completion) const {
    constexpr ReplyBodyForm form = StreamedReply<Record> ? ReplyBodyForm::file : ReplyBodyForm::bytes;
    genericNetworkRequest(request, form, [completion = std::move(completion)](APIResult<ReplyContent> body) {
        if (!body) {
            completion(tl::unexpected(std::move(body.error())));
            return;
        }
        completion(decodeReply<Record>(std::move(*body)));
    });
}

}  // namespace brisel::cloud
