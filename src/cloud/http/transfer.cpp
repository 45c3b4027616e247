/*
 * Builds one libcurl easy handle for a single try of a request and turns its outcome into an
 * `HttpResult`. `prepare` checks the method and URL, picks memory or file storage for the reply
 * body, and registers the transfer itself as the user pointer of every callback. The callbacks
 * (body bytes, header lines, upload chunks, progress) refresh `lastActivity_`, which the session
 * reads to expire idle transfers. A callback that must stop the transfer stores its reason in
 * `callbackError_` and returns a failing value, so `finish` can report that reason instead of
 * libcurl's code. `finish` and `abandon` both build their result through `collectReply`.
 */
#include "cloud/http/transfer.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "cloud/http/origin.h"

namespace brisel::cloud {

namespace {

// Applies to the first URL and to any redirect target libcurl evaluates; another scheme fails with
// CURLE_UNSUPPORTED_PROTOCOL, which `kindOf` maps to `unsupportedScheme`.
constexpr const char* kAllowedProtocols = "http,https";
// Loopback addresses are always reached directly, whatever proxy the environment names.
constexpr const char* kNeverProxied = "localhost,127.0.0.1,::1";
// libcurl adds these fields on its own unless told to leave them out.
constexpr std::array<std::string_view, 3> kDefaultFieldsLeftOut = {"Accept", "Expect", "Content-Type"};

// Letters, digits and the listed punctuation are the characters allowed in an HTTP token; used for
// methods and header names.
bool isTokenCharacter(char character) {
    if ((character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
        (character >= '0' && character <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(character) != std::string_view::npos;
}

// An empty text is no token; "GET" passes, while "GE T" fails at the space.
bool isToken(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char character : text) {
        if (!isTokenCharacter(character)) {
            return false;
        }
    }
    return true;
}

// Every validation failure says that nothing was sent, since it is found before the handle exists
// or before it is added.
HttpError invalid(const std::string& what) {
    return {HttpErrorKind::invalidRequest, what + "; the request was not sent"};
}

HttpError outOfMemory() {
    return {HttpErrorKind::transferFailed, "libcurl could not set the request up (out of memory)"};
}

// Turns each option's result into a bool so `prepare` can chain them with && and stop at the first
// failure.
template <typename Value>
bool setOption(CURL* easy, CURLoption option, Value value) {
    return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

// Any libcurl code not listed falls to `transferFailed`.
HttpErrorKind kindOf(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            return HttpErrorKind::unsupportedScheme;
        case CURLE_URL_MALFORMAT:
            return HttpErrorKind::invalidRequest;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpErrorKind::hostNotFound;
        case CURLE_COULDNT_CONNECT:
            return HttpErrorKind::couldNotConnect;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpErrorKind::timedOut;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return HttpErrorKind::connectionLost;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return HttpErrorKind::tlsFailed;
        default:
            return HttpErrorKind::transferFailed;
    }
}

// The hint ending an error message; kinds without a case of their own, `timedOut` among them, get
// the general network hint.
std::string adviceFor(HttpErrorKind kind) {
    switch (kind) {
        case HttpErrorKind::hostNotFound:
            return "check the server address and the network connection";
        case HttpErrorKind::couldNotConnect:
            return "check that the server is running and reachable";
        case HttpErrorKind::connectionLost:
            return "the reply was not complete; try again";
        case HttpErrorKind::tlsFailed:
            return "check the system clock and the server's certificate";
        default:
            return "check the network connection and try again";
    }
}

}  // namespace

// `lastActivity_` starts at construction, so the idle clock already runs while connecting.
HttpTransfer::HttpTransfer(const HttpSessionOptions& options)
    : options_(options), replyHeaders_(options.maxResponseHeaderBytes), lastActivity_(Clock::now()) {}

HttpTransfer::~HttpTransfer() = default;

// The method and URL are checked before any handle is allocated, so a malformed request fails with
// no libcurl state created.
tl::expected<void, HttpError> HttpTransfer::prepare(const HttpRequest& request) {
    if (!isToken(request.method)) {
        return tl::unexpected(invalid("the method \"" + request.method + "\" is not a valid HTTP method"));
    }
    if (auto origin = httpOriginOf(request.url); !origin) {
        return tl::unexpected(origin.error());
    }
    url_ = request.url;
    method_ = request.method;
    replyBodyAsFile_ = request.replyBodyAsFile;
    // The request's own limit wins over the session's. With a 16 MiB limit and
    // `largestBodyInMemory` of 4 MiB the body goes to a file; with the default 4 MiB limit (4 > 4
    // is false) it stays in memory.
    const std::size_t replyLimit = request.maxResponseBodyBytes.value_or(options_.maxResponseBodyBytes);
    replyBody_.emplace(
        replyLimit,
        replyLimit > options_.largestBodyInMemory ? ReplyBodyStorage::file : ReplyBodyStorage::memory,
        method_ + " " + url_);
    easy_.reset(curl_easy_init());
    if (!easy_) {
        return tl::unexpected(outOfMemory());
    }
    CURL* easy = easy_.get();
    // The idle timeout also bounds connecting; a zero or negative value becomes 1 ms, because 0
    // would give libcurl's own default instead.
    const long connectTimeout = static_cast<long>(options_.idleTimeout.count());
    // Every user pointer is `this`, so the transfer must not move while its handle runs. Redirects
    // are not followed by libcurl; the session decides. MAXFILESIZE makes libcurl refuse an
    // announced length above the limit, which `finish` turns into `responseTooLarge`. NOPROGRESS 0
    // is what makes libcurl call `onProgress`.
    const bool configured =
        setOption(easy, CURLOPT_PRIVATE, static_cast<void*>(this)) &&
        setOption(easy, CURLOPT_ERRORBUFFER, curlMessage_.data()) && setOption(easy, CURLOPT_NOSIGNAL, 1L) &&
        setOption(easy, CURLOPT_URL, url_.c_str()) &&
        setOption(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols) &&
        setOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols) &&
        setOption(easy, CURLOPT_FOLLOWLOCATION, 0L) && setOption(easy, CURLOPT_NOPROXY, kNeverProxied) &&
        setOption(easy, CURLOPT_CONNECTTIMEOUT_MS, connectTimeout > 0 ? connectTimeout : 1L) &&
        setOption(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(replyLimit)) &&
        setOption(easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::onBodyBytes) &&
        setOption(easy, CURLOPT_WRITEDATA, static_cast<void*>(this)) &&
        setOption(easy, CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeaderLine) &&
        setOption(easy, CURLOPT_HEADERDATA, static_cast<void*>(this)) &&
        setOption(easy, CURLOPT_NOPROGRESS, 0L) &&
        setOption(easy, CURLOPT_XFERINFOFUNCTION, &HttpTransfer::onProgress) &&
        setOption(easy, CURLOPT_XFERINFODATA, static_cast<void*>(this));
    if (!configured) {
        return tl::unexpected(outOfMemory());
    }
    // The method and body go first; the header list is built last, and its error is returned as it
    // stands.
    if (auto done = setMethodAndBody(request); !done) {
        return done;
    }
    return setHeaderFields(request);
}

tl::expected<void, HttpError> HttpTransfer::setMethodAndBody(const HttpRequest& request) {
    CURL* easy = easy_.get();
    bool configured = true;
    // `std::monostate` is the body variant for "no body".
    const bool bodyless = std::holds_alternative<std::monostate>(request.body);
    // A POST, PUT or PATCH without body announces an empty one: servers wait for the body of such a
    // request when it gives no length, or refuse it.
    const bool announcesEmptyBody = bodyless && (method_ == "POST" || method_ == "PUT" || method_ == "PATCH");
    // Bytes and announced empty bodies both go through POSTFIELDS with an explicit size, so zero
    // bytes inside the body are kept and a length is sent. CUSTOMREQUEST replaces the POST that
    // POSTFIELDS implies, so PUT or PATCH go out as given.
    if (const auto* bytes = std::get_if<std::string>(&request.body); bytes != nullptr || announcesEmptyBody) {
        // Kept in a member because libcurl reads POSTFIELDS from this pointer while sending,
        // without a copy of its own.
        bytesBody_ = bytes != nullptr ? *bytes : std::string();
        bodySize_ = bytesBody_.size();
        configured =
            setOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytesBody_.size())) &&
            setOption(easy, CURLOPT_POSTFIELDS, bytesBody_.data()) &&
            setOption(easy, CURLOPT_CUSTOMREQUEST, method_.c_str());
    } else if (const auto* file = std::get_if<HttpFileBody>(&request.body)) {
        // A file body is streamed through `onReadBody` with its size announced up front; a file
        // that cannot be opened ends the request before anything is sent.
        auto opened = HttpBodyFile::open(file->path);
        if (!opened) {
            return tl::unexpected(opened.error());
        }
        bodyFile_.emplace(std::move(*opened));
        bodySize_ = bodyFile_->size();
        configured = setOption(easy, CURLOPT_UPLOAD, 1L) &&
                     setOption(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bodyFile_->size())) &&
                     setOption(easy, CURLOPT_READFUNCTION, &HttpTransfer::onReadBody) &&
                     setOption(easy, CURLOPT_READDATA, static_cast<void*>(this)) &&
                     setOption(easy, CURLOPT_CUSTOMREQUEST, method_.c_str());
    } else if (method_ == "GET") {
        configured = setOption(easy, CURLOPT_HTTPGET, 1L);
    } else if (method_ == "HEAD") {
        // NOBODY makes libcurl send a HEAD and expect no reply body.
        configured = setOption(easy, CURLOPT_NOBODY, 1L);
    } else {
        configured = setOption(easy, CURLOPT_CUSTOMREQUEST, method_.c_str());
    }
    if (!configured) {
        return tl::unexpected(outOfMemory());
    }
    return {};
}

// A single malformed field fails the whole request. Then a "Name:" entry is added for each default
// field that the request does not set itself: a request carrying its own Content-Type adds only
// "Accept:" and "Expect:".
tl::expected<void, HttpError> HttpTransfer::setHeaderFields(const HttpRequest& request) {
    for (const HttpHeader& header : request.headers) {
        if (!isToken(header.name) || !isSafeHeaderValue(header.value)) {
            return tl::unexpected(invalid("the header field \"" + header.name + "\" is malformed"));
        }
        // "Name;" is libcurl's way of sending a field with an empty value.
        const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        if (!appendToCurlList(headerList_, line)) {
            return tl::unexpected(outOfMemory());
        }
    }
    for (std::string_view name : kDefaultFieldsLeftOut) {
        // "Name:" tells libcurl to send no field of that name.
        if (findHeader(request.headers, name) == nullptr &&
            !appendToCurlList(headerList_, std::string(name) + ":")) {
            return tl::unexpected(outOfMemory());
        }
    }
    if (!setOption(easy_.get(), CURLOPT_HTTPHEADER, headerList_.get())) {
        return tl::unexpected(outOfMemory());
    }
    return {};
}

// Any return value other than `length` makes libcurl abort the transfer with a write error;
// `finish` then reports `callbackError_` instead.
std::size_t HttpTransfer::onBodyBytes(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<HttpTransfer*>(self);
    const std::size_t length = size * count;
    transfer.lastActivity_ = Clock::now();
    ReplyBody& body = *transfer.replyBody_;
    curl_off_t announced = -1;
    // Only before the first byte is stored is the announced Content-Length passed on, so the body
    // can prepare for its size once.
    if (body.size() == 0 &&
        curl_easy_getinfo(transfer.easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0) {
        body.expect(static_cast<std::uint64_t>(announced));
    }
    if (auto appended = body.append(std::string_view(data, length)); !appended) {
        transfer.callbackError_ = std::move(appended.error());
        return 0;
    }
    return length;
}

// Returning 0 aborts the transfer; the header budget covers every header line of this transfer's
// reply.
std::size_t HttpTransfer::onHeaderLine(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<HttpTransfer*>(self);
    const std::size_t length = size * count;
    transfer.lastActivity_ = Clock::now();
    if (!transfer.replyHeaders_.addLine(std::string_view(data, length))) {
        transfer.callbackError_ = HttpError{HttpErrorKind::responseTooLarge,
                                            "the reply's header exceeds " +
                                                std::to_string(transfer.options_.maxResponseHeaderBytes) +
                                                " bytes; it was not accepted"};
        return 0;
    }
    return length;
}

// CURL_READFUNC_ABORT stops the upload, and the file's read error becomes the transfer's error.
std::size_t HttpTransfer::onReadBody(char* buffer, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<HttpTransfer*>(self);
    auto read = transfer.bodyFile_->readNext(std::span<char>(buffer, size * count));
    if (!read) {
        transfer.callbackError_ = read.error();
        return CURL_READFUNC_ABORT;
    }
    return *read;
}

// libcurl calls this periodically even when nothing moves; only a change in either counter counts
// as activity, so a stalled transfer keeps an old `lastActivity_` and can expire.
int HttpTransfer::onProgress(void* self, curl_off_t /*downloadTotal*/, curl_off_t downloaded,
                             curl_off_t /*uploadTotal*/, curl_off_t uploaded) {
    auto& transfer = *static_cast<HttpTransfer*>(self);
    if (downloaded != transfer.downloaded_ || uploaded != transfer.uploaded_) {
        transfer.downloaded_ = downloaded;
        transfer.uploaded_ = uploaded;
        transfer.lastActivity_ = Clock::now();
    }
    return 0;
}

HttpResult HttpTransfer::finish(CURLcode code) {
    // Without a callback error, this code means libcurl refused the announced length before any
    // body byte arrived; an unknown, negative length is reported as 0.
    if (code == CURLE_FILESIZE_EXCEEDED && !callbackError_) {
        // libcurl refuses a reply whose announced length is over the limit before reading its body.
        curl_off_t announced = -1;
        curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        callbackError_ =
            replyBody_->announcedTooLarge(static_cast<std::uint64_t>(std::max<curl_off_t>(announced, 0)));
    }
    HttpResult result = collectReply();
    if (code != CURLE_OK) {
        // A callback's reason is more precise than libcurl's abort code, so it wins; it also
        // replaces any error `collectReply` set while reading the body.
        result.error = callbackError_ ? *callbackError_ : errorFor(code);
    }
    return result;
}

// Whatever arrived before the stop is kept in the result, with the error replaced according to
// `reason`.
HttpResult HttpTransfer::abandon(Abandonment reason) {
    HttpResult result = collectReply();
    switch (reason) {
        case Abandonment::idle:
            result.error =
                HttpError{HttpErrorKind::timedOut,
                          "nothing arrived for " + std::to_string(options_.idleTimeout.count()) + " ms (" +
                              method_ + " " + url_ + "); " + adviceFor(HttpErrorKind::timedOut)};
            break;
        case Abandonment::sessionShutDown:
            result.error = HttpError{HttpErrorKind::cancelled,
                                     "the request was stopped before its reply was complete because the HTTP "
                                     "session was shut down (" +
                                         method_ + " " + url_ + ")"};
            break;
        case Abandonment::requestStopped:
            result.error =
                HttpError{HttpErrorKind::cancelled,
                          "the request was cancelled by its sender before its reply was complete (" +
                              method_ + " " + url_ + ")"};
            break;
    }
    return result;
}

HttpResult HttpTransfer::collectReply() {
    HttpResult result;
    long status = 0;
    // No handle, or a status outside 100 to 999 (libcurl reports 0 when no reply came), leaves
    // `statusCode` empty.
    if (easy_ && curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
        status >= 100 && status <= 999) {
        result.statusCode = static_cast<int>(status);
    }
    result.headers = replyHeaders_.takeFields();
    // A reply past its limit is not read back: nobody reads it.
    const bool tooLarge = callbackError_ && callbackError_->kind == HttpErrorKind::responseTooLarge;
    // Only a success is handed over as its file: the body of any other reply is read for its error text.
    const bool success = result.statusCode && *result.statusCode >= 200 && *result.statusCode <= 299;
    // The file is handed over only for a 2xx reply kept in a file whose request asked for it;
    // every other reply is read into memory.
    if (replyBody_ && !tooLarge && success && replyBodyAsFile_ && replyBody_->keptInFile()) {
        result.bodyFile = std::make_shared<const ReplyBodyFile>(replyBody_->takeFile());
    } else if (replyBody_ && !tooLarge) {
        if (auto body = replyBody_->take()) {
            result.body = std::move(*body);
        } else {
            // A body that cannot be read back turns the result into an error.
            result.error = std::move(body.error());
        }
    }
    result.wholeBodySent = wholeBodySent();
    return result;
}

// libcurl fills in REDIRECT_URL from a reply's Location even when it does not follow it; no handle
// or no target gives nullopt.
std::optional<std::string> HttpTransfer::redirectTarget() const {
    char* target = nullptr;
    if (!easy_ || curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &target) != CURLE_OK ||
        target == nullptr) {
        return std::nullopt;
    }
    return std::string(target);
}

HttpError HttpTransfer::errorFor(CURLcode code) const {
    const HttpErrorKind kind = kindOf(code);
    // libcurl's error buffer, when written, says more than the generic text for `code`.
    std::string detail =
        curlMessage_.front() != '\0' ? std::string(curlMessage_.data()) : curl_easy_strerror(code);
    return {kind, detail + " (" + method_ + " " + url_ + "); " + adviceFor(kind)};
}

bool HttpTransfer::wholeBodySent() const {
    // A request without a body counts as sent in full; an announced empty body has size 0, which
    // any upload count reaches.
    if (!bodySize_) {
        return true;
    }
    curl_off_t uploaded = 0;
    if (!easy_ || curl_easy_getinfo(easy_.get(), CURLINFO_SIZE_UPLOAD_T, &uploaded) != CURLE_OK ||
        uploaded < 0) {
        // An upload count that cannot be read counts as not sent.
        return false;
    }
    return static_cast<std::uint64_t>(uploaded) >= *bodySize_;
}

}  // namespace brisel::cloud
