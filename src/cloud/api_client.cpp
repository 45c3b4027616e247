/*
 * Sends cloud HTTP requests and retries them. genericNetworkRequest puts one shared NetworkCall
 * together, and startTry hands a request built from it to the HttpSession. The session's
 * completion only moves the outcome to a global-queue thread, where handleOutcome chooses to
 * succeed, fail or retry. retry checks the stop token, waits as long as the retry policy says,
 * counts the next try and calls startTry again, so tries run one after another. getData and
 * patchData first refuse a request whose build failed or whose method is wrong. The last helpers
 * read a reply body file piece by piece and turn failures into APIError values.
 */
#include "cloud/api_client.h"

#include <cstdint>
#include <memory>
#include <span>

#include "cloud/cloud_error_body.h"
#include "cloud/decoding_failure.h"
#include "cloud/endpoint.h"
#include "cloud/http/request.h"
#include "cloud/http/result.h"
#include "common/dispatch.h"
#include "common/logger.h"
#include "common/peer_text.h"
#include "common/utf8.h"

namespace brisel::cloud {

namespace {

using common::logger;
using common::QualityOfService;

// One call: what its tries share. Only one try is in flight at a time and the next one starts only
// from the handling of the previous one, so `tryCounter` is never touched by two threads at once.
struct NetworkCall {
    std::shared_ptr<HttpSession> session;
    RetryPolicy retry;
    URLRequest request;
    ReplyBodyForm bodyForm = ReplyBodyForm::bytes;
    std::function<void(APIResult<ReplyContent>)> completion;
    // Holds the number of the try in flight, starting at 1. handleOutcome compares it with the
    // policy's maxTries.
    int tryCounter = 1;
};

bool isCredentialHeaderName(std::string_view name) {
    return headerNameEquals(name, kAuthenticationTokenHeader) || headerNameEquals(name, kApiKeyHeader);
}

// The request of one try: the caller's method, URL and header fields, and its body unless it is a GET.
HttpRequest tryRequest(const NetworkCall& call) {
    const URLRequest& request = call.request;
    HttpRequest sent;
    sent.method = request.method.rawValue();
    sent.url = request.url;
    sent.headers = request.headers;
    sent.maxResponseBodyBytes = request.maxResponseBodyBytes;
    sent.replyBodyAsFile = call.bodyForm == ReplyBodyForm::file;
    sent.stopToken = request.stopToken;
    // When both credential headers are present, the later one in header order is the one recorded.
    for (const HttpHeader& field : request.headers) {
        if (isCredentialHeaderName(field.name)) {
            sent.credentialHeader = field.name;
        }
    }
    // A body set on a GET is left out of every try.
    if (request.body && request.method.rawValue() != "GET") {
        sent.body = *request.body;
    }
    return sent;
}

bool isSuccessStatus(int status) {
    return status >= 200 && status <= 299;
}

// Declared ahead because retry and startTry call each other.
void startTry(std::shared_ptr<NetworkCall> call);

// Ends a call whose stop token stopped, without a further try.
void cancel(const NetworkCall& call) {
    const std::string request = call.request.method.rawValue() + " " + call.request.url;
    logger().info("Network request cancelled: " + request + "; its sender gave it up");
    call.completion(tl::unexpected(APIError{std::nullopt, "the request was cancelled (" + request + ")"}));
}

void retry(std::shared_ptr<NetworkCall> call) {
    // Checked before the wait is scheduled, so a stopped call ends at once instead of sleeping
    // first.
    if (call->request.stopToken.stop_requested()) {
        cancel(*call);
        return;
    }
    // The wait depends on the try that just ended. After try 1 it is waitAfterTry(1), and the
    // counter becomes 2 only when the delayed task runs.
    const auto wait = call->retry.waitAfterTry(call->tryCounter);
    common::dispatchAfter(QualityOfService::defaultPriority, wait, [call = std::move(call)]() mutable {
        ++call->tryCounter;
        startTry(std::move(call));
    });
}

void fail(const NetworkCall& call, std::optional<std::int64_t> statusCode, std::string message) {
    call.completion(tl::unexpected(APIError{statusCode, std::move(message)}));
}

// The outcome of one try, on a global-queue thread: retry, fail or succeed.
void handleOutcome(std::shared_ptr<NetworkCall> call, HttpResult result) {
    // A cancelled error counts as a cancellation only when the caller's token asked for it.
    // Otherwise it is handled like any other error.
    if (result.error && result.error->kind == HttpErrorKind::cancelled &&
        call->request.stopToken.stop_requested()) {
        cancel(*call);
        return;
    }
    const int tryNumber = call->tryCounter;
    // With maxTries 3, tries 1 and 2 may retry and try 3 ends the call. A maxTries of 1 or less
    // makes the first try the last.
    const bool lastTry = tryNumber >= call->retry.maxTries;
    logger().info("Network request (" + std::to_string(tryNumber) + "): " + call->request.method.rawValue() +
                  " " + call->request.url);

    if (result.error) {
        logger().error("Generic network request data task failed: " + describe(*result.error));
        // Ends the call even when tries are left.
        if (result.error->kind == HttpErrorKind::responseTooLarge) {
            // Every try would get the same reply: the call ends here.
            fail(*call, result.statusCode, std::move(result.error->message));
            return;
        }
        // On the last try an error falls through to the checks of the status code below.
        if (!lastTry) {
            retry(std::move(call));
            return;
        }
    }
    // Without a status code the try counts as no connection. The final failure reports -1 as its
    // status.
    if (!result.statusCode) {
        logger().error(kNoConnectionText);
        if (lastTry) {
            fail(*call, -1, std::string{kNoConnectionText});
        } else {
            retry(std::move(call));
        }
        return;
    }

    const int status = *result.statusCode;
    if (isSuccessStatus(status)) {
        // A 2xx with an error can only reach here on the last try, and it fails with that status.
        if (result.error) {
            logger().error("An error has occured, " + common::peerTextForLog(result.error->message));
            fail(*call, status, result.error->message);
        } else {
            call->completion(ReplyContent{std::move(result.body), std::move(result.bodyFile)});
        }
        return;
    }

    std::optional<std::int64_t> finalStatus;
    std::string finalMessage;
    // For any non-2xx status, a cloud error body wins and its own status code replaces the HTTP
    // one. Otherwise a valid UTF-8 body becomes the message with the HTTP status. Otherwise the
    // generic text is used with no status. Every non-2xx, 4xx included, is retried until the last
    // try.
    if (auto cloudError = parseCloudErrorBody(result.body)) {
        logger().error("An error has occured, message: " +
                       common::peerTextForLog(cloudError->message, common::PeerTextForm::quoted));
        finalStatus = cloudError->statusCode;
        finalMessage = std::move(cloudError->message);
    } else if (common::isValidUtf8(result.body)) {
        logger().error("An error has occured, response: " +
                       common::peerTextForLog(result.body, common::PeerTextForm::quoted));
        finalStatus = status;
        finalMessage = std::move(result.body);
    } else {
        logger().error(kTryAgainLaterText);
        finalMessage = std::string{kTryAgainLaterText};
    }
    if (lastTry) {
        fail(*call, finalStatus, std::move(finalMessage));
    } else {
        retry(std::move(call));
    }
}

void startTry(std::shared_ptr<NetworkCall> call) {
    // The first try is not checked here; it carries the stop token inside its request, and a stop
    // then reaches handleOutcome as a cancelled error.
    if (call->tryCounter > 1 && call->request.stopToken.stop_requested()) {
        cancel(*call);  // stopped while it waited for this try
        return;
    }
    HttpRequest request = tryRequest(*call);
    // The reference is taken before `call` is moved into the completion, because `call` is empty
    // after the move.
    HttpSession& session = *call->session;
    // The session's completion runs on its own thread and only hands the outcome over. It moves the
    // call out, so that the session is never released on its own thread.
    session.submit(std::move(request), [call = std::move(call)](HttpResult result) mutable {
        common::dispatchAsync(QualityOfService::defaultPriority,
                              [call = std::move(call), result = std::move(result)]() mutable {
                                  handleOutcome(std::move(call), std::move(result));
                              });
    });
}

// The method's text form in the refusal: the text itself when it is a plain word, quoted otherwise,
// "nil" when there is none.
std::string methodTextForLog(const std::string& method) {
    // Examples: an empty method gives "nil", "PATCH" stays PATCH, and "GE T" gives the quoted
    // form.
    if (method.empty()) {
        return "nil";
    }
    for (const char character : method) {
        const bool letter = (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z');
        if (!letter) {
            return common::peerTextForLog(method, common::PeerTextForm::quoted);
        }
    }
    return method;
}

}  // namespace

APIClient::APIClient(APIClientSettings settings) : clientSettings(std::move(settings)) {}

// A request whose build failed passes its own error through. A wrong method is logged as critical
// and returned, as in "Request method must be get, not PATCH".
std::optional<APIError> APIClient::refusal(const BuiltRequest& request, const HTTPMethod& expected,
                                           std::string_view operation) {
    if (!request) {
        // The request building has logged why.
        return request.error();
    }
    if (request->method == expected) {
        return std::nullopt;
    }
    std::string text = "Request method must be " + std::string{operation} + ", not " +
                       methodTextForLog(request->method.rawValue());
    logger().critical(text);
    return APIError{std::nullopt, std::move(text)};
}

void APIClient::getData(const BuiltRequest& request, DataCompletion completion) const {
    if (auto refused = refusal(request, HTTPMethod::get(), "get")) {
        completion(tl::unexpected(std::move(*refused)));
        return;
    }
    dataRequest(*request, std::move(completion));
}

void APIClient::patchData(const BuiltRequest& request, DataCompletion completion) const {
    if (auto refused = refusal(request, HTTPMethod::patch(), "patch")) {
        completion(tl::unexpected(std::move(*refused)));
        return;
    }
    dataRequest(*request, std::move(completion));
}

// Asks for the body in memory and passes on only its bytes.
void APIClient::dataRequest(const URLRequest& request, DataCompletion completion) const {
    genericNetworkRequest(request, ReplyBodyForm::bytes,
                          [completion = std::move(completion)](APIResult<ReplyContent> body) {
                              if (!body) {
                                  completion(tl::unexpected(std::move(body.error())));
                                  return;
                              }
                              completion(std::move(body->bytes));
                          });
}

void APIClient::genericNetworkRequest(const URLRequest& request, ReplyBodyForm form,
                                      ContentCompletion completion) const {
    // Each pending try's closure holds the only references to this call, which keeps it alive
    // until the completion has run.
    auto call = std::make_shared<NetworkCall>();
    call->session = sessionOf(clientSettings);
    call->retry = clientSettings.retry;
    call->request = request;
    call->bodyForm = form;
    call->completion = std::move(completion);
    startTry(std::move(call));
}

// A request whose build failed is returned unchanged.
BuiltRequest withStopToken(BuiltRequest request, std::stop_token stop) {
    if (request) {
        request->stopToken = std::move(stop);
    }
    return request;
}

// The reader keeps its own offset and continues where the last read stopped. A failed read is
// stored in `failure` and returns 0, which looks like the end of the body, so the caller must
// check `failure` afterwards. The reader keeps references, so `file` and `failure` must outlive
// it.
common::JsonTextReader readerOf(const ReplyBodyFile& file, std::optional<HttpError>& failure) {
    return [&file, &failure, offset = std::size_t{0}](std::span<char> buffer) mutable -> std::size_t {
        auto read = file.readAt(offset, buffer);
        if (!read) {
            failure = std::move(read.error());
            return 0;
        }
        offset += *read;
        return *read;
    };
}

// The error has no status code, because the reply itself arrived.
APIError unreadableBodyError(const HttpError& error) {
    logger().error("Generic network request data task failed: " + describe(error));
    return APIError{std::nullopt, error.message};
}

// The file and line go only into the log, not into the returned message.
APIError decodingError(const common::JsonError& error, const char* file, int line) {
    std::string text = decodingFailureText(error);
    logger().critical(common::peerTextForLog(text) + " " + file + ":" + std::to_string(line));
    return APIError{std::nullopt, std::move(text)};
}

}  // namespace brisel::cloud
