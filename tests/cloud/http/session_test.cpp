/*
 * Exercises HttpSession, which takes requests through submit() and reports each outcome once
 * through a completion callback. It is run against FakeCloud servers, a raw TCP server for replies
 * that stop partway, and a port on which nothing listens. Most tests go through send(), which
 * turns the callback into a blocking call with a time limit. The tests check the bytes that arrive
 * at the server, the status and body returned, and each failure kind: refused connection, timeout,
 * refused scheme or request, redirect rules for credentials and bodies, size limits, file bodies,
 * cancellation, and the thread on which completions run. The fake servers record every request, so
 * tests can also assert what was never sent.
 */
#include "cloud/http/session.h"

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "common/paths.h"
#include "support/eventually.h"
#include "support/fake_cloud.h"
#include "support/raw_tcp_server.h"

namespace brisel::cloud {
namespace {

using namespace std::chrono_literals;
using test::FakeCloud;
using test::ReplyEnding;
using test::ScriptedReply;

// Generous: only a hung session would take this long.
constexpr auto kPatience = 30s;

// Submits the request and waits up to kPatience for its completion. The callback hands its result
// over through a promise.
HttpResult send(HttpSession& session, HttpRequest request) {
    std::promise<HttpResult> outcome;
    auto arrived = outcome.get_future();
    session.submit(std::move(request),
                   [&outcome](HttpResult result) { outcome.set_value(std::move(result)); });
    // If no completion arrives in time, the failure is recorded and a result carrying a
    // transferFailed error is returned, so the caller's checks still run instead of the test
    // hanging.
    if (arrived.wait_for(kPatience) != std::future_status::ready) {
        ADD_FAILURE() << "no completion within " << kPatience.count() << " s";
        HttpResult none;
        none.error = HttpError{HttpErrorKind::transferFailed, "test gave up waiting"};
        return none;
    }
    return arrived.get();
}

// Records a failure when the result has no error, and then returns transferFailed, so the caller's
// comparison with the expected kind also fails.
HttpErrorKind errorKind(const HttpResult& result) {
    EXPECT_TRUE(result.error.has_value());
    return result.error ? result.error->kind : HttpErrorKind::transferFailed;
}

// The fixed seed 12345 gives the same bytes on every run, so a failing body comparison can be
// reproduced.
std::string randomBytes(std::size_t count) {
    std::mt19937 generator(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(count, '\0');
    for (char& value : bytes) {
        value = static_cast<char>(byte(generator));
    }
    return bytes;
}

// A private folder under the temporary directory, removed with its contents at the end.
class TemporaryFolder {
  public:
    // mkdtemp replaces the XXXXXX in place inside the string's buffer, so pattern holds the
    // created path afterwards.
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brisel-http-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        path_ = pattern;
    }
    // Errors are ignored during removal, so cleanup never throws from a destructor.
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The temporary stream is flushed and closed at the end of its statement, so the file is complete
// before the path is returned.
std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A port on which nothing listens, held for the socket's lifetime so that no one else takes it.
class RefusingPort {
  public:
    // The address carries port 0, so bind lets the system choose a free port. getsockname then
    // reads back the chosen port. listen is never called, so connections to this port are refused
    // while the socket keeps it reserved.
    RefusingPort() : descriptor_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (descriptor_ < 0 || bind(descriptor_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot reserve a port");
        }
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { close(descriptor_); }
    int port() const { return port_; }

  private:
    int descriptor_;
    int port_ = 0;
};

// cloud is declared before session, so the session is destroyed first, while its server still
// runs.
class HttpSessionTest : public ::testing::Test {
  protected:
    FakeCloud cloud;
    HttpSession session;
};

// The session sends only what the caller gave. It adds no Accept, Content-Type or Expect header,
// and it passes the query through still percent-encoded. findHeader is given a lower-case name, so
// reply header lookup ignores case.
TEST_F(HttpSessionTest, GetArrivesWithExactlyTheCallersFields) {
    cloud.reply("GET", "/api/run/7/device_kind",
                ScriptedReply::json(200, R"({"device_kind":"NANO_33_BLE"})"));

    const HttpResult result = send(session, {.method = "GET",
                                             .url = cloud.baseUrl() + "/api/run/7/device_kind?key=a%20b",
                                             .headers = {{"X-brisel-api-key", "secret"}},
                                             .body = {},
                                             .credentialHeader = "X-brisel-api-key"});

    ASSERT_FALSE(result.error) << describe(*result.error);
    EXPECT_EQ(result.statusCode, 200);
    EXPECT_EQ(result.body, R"({"device_kind":"NANO_33_BLE"})");
    const HttpHeader* contentType = findHeader(result.headers, "content-type");
    ASSERT_NE(contentType, nullptr);
    EXPECT_EQ(contentType->value, "application/json");
    EXPECT_TRUE(result.wholeBodySent);

    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/api/run/7/device_kind");
    EXPECT_EQ(requests[0].query, "key=a%20b");
    EXPECT_EQ(requests[0].header("X-brisel-api-key"), "secret");
    EXPECT_FALSE(requests[0].header("Accept"));
    EXPECT_FALSE(requests[0].header("Content-Type"));
    EXPECT_FALSE(requests[0].header("Expect"));
    EXPECT_TRUE(requests[0].body.empty());
}

// Neither body may be altered. The binary POST also shows that the session adds no Content-Type or
// Accept of its own; those arrive only when the caller sets them, as the PATCH does.
TEST_F(HttpSessionTest, PostAndPatchBodiesArriveByteForByte) {
    cloud.reply("POST", "/api/collection", ScriptedReply::json(201, R"({"id":5})"));
    cloud.reply("PATCH", "/api/model/3", ScriptedReply::json(200, "{}"));
    // Large enough that libcurl would otherwise announce "Expect: 100-continue".
    const std::string binary = randomBytes(std::size_t{2} * 1024 * 1024);
    const std::string json = R"({"latency":12})";

    const HttpResult posted =
        send(session,
             {.method = "POST", .url = cloud.baseUrl() + "/api/collection", .headers = {}, .body = binary});
    const HttpResult patched =
        send(session, {.method = "PATCH",
                       .url = cloud.baseUrl() + "/api/model/3",
                       .headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}},
                       .body = json});

    ASSERT_FALSE(posted.error) << describe(*posted.error);
    ASSERT_FALSE(patched.error) << describe(*patched.error);
    EXPECT_EQ(posted.statusCode, 201);
    EXPECT_TRUE(posted.wholeBodySent);
    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_TRUE(requests[0].body == binary);
    EXPECT_FALSE(requests[0].header("Content-Type"));
    EXPECT_FALSE(requests[0].header("Accept"));
    EXPECT_FALSE(requests[0].header("Expect"));
    EXPECT_EQ(requests[1].method, "PATCH");
    EXPECT_EQ(requests[1].body, json);
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].header("Accept"), "application/json");
}

// The request carries no body at all, yet Content-Length: 0 must arrive.
TEST_F(HttpSessionTest, PostWithoutBodyAnnouncesAnEmptyOne) {
    // Servers wait for the body of a POST that gives no length, or refuse it.
    cloud.reply("POST", "/api/collection/4/data_collection/start", ScriptedReply::json(200, "{}"));

    const HttpResult result =
        send(session, {.method = "POST", .url = cloud.baseUrl() + "/api/collection/4/data_collection/start"});

    ASSERT_FALSE(result.error) << describe(*result.error);
    EXPECT_EQ(result.statusCode, 200);
    ASSERT_EQ(cloud.requests().size(), 1U);
    EXPECT_EQ(cloud.requests()[0].header("Content-Length"), "0");
    EXPECT_FALSE(cloud.requests()[0].header("Content-Type"));
}

// An HTTP error status is returned as a normal reply with its status and body, and with no error
// set.
TEST_F(HttpSessionTest, ErrorStatusIsAReplyNotATransportError) {
    cloud.reply("GET", "/api/build/1", ScriptedReply::text(500, "broken"));

    const HttpResult result = send(session, {.method = "GET", .url = cloud.baseUrl() + "/api/build/1"});

    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.statusCode, 500);
    EXPECT_EQ(result.body, "broken");
}

// Nothing listens on the reserved port, so the connection is refused and no status code exists.
TEST(HttpSessionFailureTest, RefusedConnectionIsReported) {
    HttpSession session;
    RefusingPort nobody;

    const HttpResult result =
        send(session, {.method = "GET", .url = "http://127.0.0.1:" + std::to_string(nobody.port()) + "/api"});

    EXPECT_EQ(errorKind(result), HttpErrorKind::couldNotConnect);
    EXPECT_FALSE(result.statusCode);
}

TEST(HttpSessionProxyTest, LoopbackIsNeverReachedThroughAProxy) {
    FakeCloud cloud;
    RefusingPort proxy;
    cloud.reply("GET", "/direct", ScriptedReply::json(200, "direct"));
    // Set before the session's thread starts, and cleared after it has ended.
    ASSERT_EQ(setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1), 0);
    HttpResult byAddress;
    HttpResult byName;
    {
        // The session lives only inside this block, so it ends before http_proxy is removed.
        HttpSession session;
        byAddress = send(session, {.method = "GET", .url = cloud.baseUrl() + "/direct"});
        byName = send(session, {.method = "GET",
                                .url = "http://localhost:" + std::to_string(cloud.port()) + "/direct"});
    }
    unsetenv("http_proxy");

    EXPECT_EQ(byAddress.body, "direct");
    EXPECT_EQ(byName.body, "direct");
}

// The reply is held back for 20 s while the idle timeout is 300 ms, so the request ends timedOut
// and has no status.
TEST(HttpSessionFailureTest, SilentServerTimesOutAfterTheIdleTimeout) {
    FakeCloud cloud;
    HttpSession session(HttpSessionOptions{.idleTimeout = 300ms});
    ScriptedReply late = ScriptedReply::json(200, "{}");
    late.delay = 20s;
    cloud.reply("GET", "/slow", late);

    const HttpResult result = send(session, {.method = "GET", .url = cloud.baseUrl() + "/slow"});

    EXPECT_EQ(errorKind(result), HttpErrorKind::timedOut);
    EXPECT_FALSE(result.statusCode);
}

// The idle timeout limits the gap between bytes, not the whole transfer. A reply that takes longer
// than 500 ms in total still succeeds as long as it keeps moving.
TEST(HttpSessionFailureTest, ReplyThatKeepsMovingOutlastsTheIdleTimeout) {
    FakeCloud cloud;
    HttpSession session(HttpSessionOptions{.idleTimeout = 500ms});
    ScriptedReply paced = ScriptedReply::text(200, std::string(64, 'x'));
    paced.bodyPace = 150ms;  // 8 pieces: about 1.2 s in all, never 500 ms without a byte
    cloud.reply("GET", "/paced", paced);

    const HttpResult result = send(session, {.method = "GET", .url = cloud.baseUrl() + "/paced"});

    ASSERT_FALSE(result.error) << describe(*result.error);
    EXPECT_EQ(result.body, std::string(64, 'x'));
}

// All three schemes are refused before any connection is made, which the empty request record
// confirms.
TEST_F(HttpSessionTest, OnlyHttpAndHttpsAreLoaded) {
    const std::string hostAndPort = "127.0.0.1:" + std::to_string(cloud.port());

    EXPECT_EQ(errorKind(send(session, {.method = "GET", .url = "ftp://" + hostAndPort + "/x"})),
              HttpErrorKind::unsupportedScheme);
    EXPECT_EQ(errorKind(send(session, {.method = "GET", .url = "file:///etc/passwd"})),
              HttpErrorKind::unsupportedScheme);
    EXPECT_EQ(errorKind(send(session, {.method = "GET", .url = "gopher://" + hostAndPort + "/x"})),
              HttpErrorKind::unsupportedScheme);
    EXPECT_TRUE(cloud.requests().empty());
}

// Rejected locally: a string that is not a URL, a method containing a space, a header value
// containing CR LF, and a header name containing a space. None of these reach the server.
TEST_F(HttpSessionTest, MalformedRequestsAreRefusedBeforeSending) {
    const std::string url = cloud.baseUrl() + "/api";

    EXPECT_EQ(errorKind(send(session, {.method = "GET", .url = "not a url"})), HttpErrorKind::invalidRequest);
    EXPECT_EQ(errorKind(send(session, {.method = "GE T", .url = url})), HttpErrorKind::invalidRequest);
    EXPECT_EQ(errorKind(send(session, {.method = "GET", .url = url, .headers = {{"X-a", "1\r\nX-b: 2"}}})),
              HttpErrorKind::invalidRequest);
    EXPECT_EQ(errorKind(send(session, {.method = "GET", .url = url, .headers = {{"Bad Name", "1"}}})),
              HttpErrorKind::invalidRequest);
    EXPECT_TRUE(cloud.requests().empty());
}

class HttpRedirectTest : public ::testing::Test {
  protected:
    // credentialHeader names the header to strip when a redirect leaves the origin. X-Other is
    // there to show that other headers are kept.
    HttpRequest credentialed(const std::string& url, std::string method = "GET", HttpBody body = {}) {
        return {.method = std::move(method),
                .url = url,
                .headers = {{"X-brisel-api-key", "secret"}, {"X-Other", "kept"}},
                .body = std::move(body),
                .credentialHeader = "X-brisel-api-key"};
    }

    FakeCloud cloud;
    FakeCloud elsewhere;
    HttpSession session;
};

// The relative Location is resolved against the same origin, so the credential goes along to /new.
TEST_F(HttpRedirectTest, SameOriginKeepsTheCredential) {
    cloud.reply("GET", "/old", ScriptedReply::redirect(302, "/new"));
    cloud.reply("GET", "/new", ScriptedReply::json(200, "done"));

    const HttpResult result = send(session, credentialed(cloud.baseUrl() + "/old"));

    ASSERT_FALSE(result.error) << describe(*result.error);
    EXPECT_EQ(result.statusCode, 200);
    EXPECT_EQ(result.body, "done");
    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[1].path, "/new");
    EXPECT_EQ(requests[1].header("X-brisel-api-key"), "secret");
}

// Once the credential has been dropped on leaving the origin, it is not restored when a later
// redirect comes back. The second request recorded by cloud, /back, therefore arrives without it.
TEST_F(HttpRedirectTest, OtherOriginNeverSeesTheCredential) {
    // Out to another port, then back to the first origin: the credential stays dropped.
    cloud.reply("GET", "/start", ScriptedReply::redirect(307, elsewhere.baseUrl() + "/away"));
    elsewhere.reply("GET", "/away", ScriptedReply::redirect(307, cloud.baseUrl() + "/back"));
    cloud.reply("GET", "/back", ScriptedReply::json(200, "home"));

    const HttpResult result = send(session, credentialed(cloud.baseUrl() + "/start"));

    ASSERT_FALSE(result.error) << describe(*result.error);
    EXPECT_EQ(result.body, "home");
    ASSERT_EQ(elsewhere.requests().size(), 1U);
    EXPECT_FALSE(elsewhere.requests()[0].header("X-brisel-api-key"));
    EXPECT_EQ(elsewhere.requests()[0].header("X-Other"), "kept");
    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_FALSE(requests[1].header("X-brisel-api-key"));
}

TEST_F(HttpRedirectTest, OtherHostNameOnTheSamePortIsAnotherOrigin) {
    const std::string byName = "http://localhost:" + std::to_string(cloud.port()) + "/named";
    cloud.reply("GET", "/start", ScriptedReply::redirect(301, byName));
    cloud.reply("GET", "/named", ScriptedReply::json(200, "named"));

    const HttpResult result = send(session, credentialed(cloud.baseUrl() + "/start"));

    ASSERT_FALSE(result.error) << describe(*result.error);
    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_FALSE(requests[1].header("X-brisel-api-key"));
}

// For POST, 301, 302 and 303 would turn the request into a body-less GET, so the session stops and
// returns the redirect status with redirectNotFollowed. Three requests in all, each a POST, show
// that /result was never fetched.
TEST_F(HttpRedirectTest, RedirectThatWouldDropTheBodyEndsTheRequestUnfollowed) {
    for (const int status : {301, 302, 303}) {
        cloud.reply("POST", "/form", ScriptedReply::redirect(status, "/result"));
        cloud.reply("GET", "/result", ScriptedReply::json(200, "ok"));

        const HttpResult result =
            send(session, credentialed(cloud.baseUrl() + "/form", "POST", std::string("{}")));

        EXPECT_EQ(errorKind(result), HttpErrorKind::redirectNotFollowed) << status;
        EXPECT_EQ(result.statusCode, status);
    }
    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 3U);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
    }
}

// The redirect arrives while the file is still being sent: the next request sends it again from its
// first byte.
TEST_F(HttpRedirectTest, EarlyTemporaryRedirectSendsTheWholeFileAgain) {
    TemporaryFolder folder;
    const std::string bytes = randomBytes(std::size_t{8} * 1024 * 1024);
    const auto file = writeFile(folder.path() / "sensors_0.bin", bytes);
    // The raw server reads only the request head, answers 307 and keeps the connection open, so
    // the redirect arrives while much of the 8 MiB file is still unsent.
    test::RawTcpServer early(
        {test::RawExchange{test::RawExchange::Reading::headerOnly,
                           "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + elsewhere.baseUrl() +
                               "/upload\r\nContent-Length: 0\r\n\r\n",
                           test::RawExchange::Ending::stayOpen}});
    elsewhere.reply("POST", "/upload", ScriptedReply::json(200, "{}"));

    const HttpResult result =
        send(session, credentialed(early.baseUrl() + "/upload", "POST", HttpFileBody{file}));

    ASSERT_FALSE(result.error) << describe(*result.error);
    EXPECT_TRUE(result.wholeBodySent);
    ASSERT_EQ(elsewhere.requests().size(), 1U);
    EXPECT_TRUE(elsewhere.requests()[0].body == bytes);
}

// The 307 keeps the method and body, so the whole file is read again and sent as a POST to the
// other server.
TEST_F(HttpRedirectTest, TemporaryRedirectResendsTheFileBody) {
    TemporaryFolder folder;
    const std::string bytes = randomBytes(std::size_t{300} * 1024);
    const auto file = writeFile(folder.path() / "sensors_0.bin", bytes);
    cloud.reply("POST", "/upload", ScriptedReply::redirect(307, elsewhere.baseUrl() + "/upload"));
    elsewhere.reply("POST", "/upload", ScriptedReply::json(200, "{}"));

    const HttpResult result =
        send(session, credentialed(cloud.baseUrl() + "/upload", "POST", HttpFileBody{file}));

    ASSERT_FALSE(result.error) << describe(*result.error);
    EXPECT_TRUE(result.wholeBodySent);
    ASSERT_EQ(elsewhere.requests().size(), 1U);
    EXPECT_EQ(elsewhere.requests()[0].method, "POST");
    EXPECT_TRUE(elsewhere.requests()[0].body == bytes);
}

// A redirect to ftp ends the request with unsupportedScheme but keeps the 302 status. Nothing else
// is requested.
TEST_F(HttpRedirectTest, RedirectToAnotherSchemeIsNotFollowed) {
    cloud.reply("GET", "/start",
                ScriptedReply::redirect(302, "ftp://127.0.0.1:" + std::to_string(cloud.port())));

    const HttpResult result = send(session, credentialed(cloud.baseUrl() + "/start"));

    EXPECT_EQ(errorKind(result), HttpErrorKind::unsupportedScheme);
    EXPECT_EQ(result.statusCode, 302);
    EXPECT_EQ(cloud.requests().size(), 1U);
}

// With a limit of 3, the first request and three followed redirects reach the server, four in all,
// before tooManyRedirects.
TEST(HttpRedirectLimitTest, EndlessRedirectsStopAtTheLimit) {
    FakeCloud cloud;
    HttpSession session(HttpSessionOptions{.maxRedirects = 3});
    cloud.reply("GET", "/loop", ScriptedReply::redirect(302, "/loop"));

    const HttpResult result = send(session, {.method = "GET", .url = cloud.baseUrl() + "/loop"});

    EXPECT_EQ(errorKind(result), HttpErrorKind::tooManyRedirects);
    EXPECT_EQ(cloud.requests().size(), 4U);
}

// The file is streamed with a Content-Length equal to its size. Its 17 extra bytes beyond a whole
// number of mebibytes check the final partial piece. No Content-Type or Expect header is added.
TEST_F(HttpSessionTest, FileBodyIsStreamedByteForByte) {
    TemporaryFolder folder;
    const std::string bytes = randomBytes(std::size_t{5} * 1024 * 1024 + 17);
    const auto file = writeFile(folder.path() / "sensors_12.bin", bytes);
    cloud.reply("POST", "/api/collection/4/json", ScriptedReply::json(200, "{}"));

    const HttpResult result =
        send(session, {.method = "POST",
                       .url = cloud.baseUrl() + "/api/collection/4/json?first_packet_index=12",
                       .headers = {},
                       .body = HttpFileBody{file}});

    ASSERT_FALSE(result.error) << describe(*result.error);
    EXPECT_TRUE(result.wholeBodySent);
    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].query, "first_packet_index=12");
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_FALSE(requests[0].header("Content-Type"));
    EXPECT_FALSE(requests[0].header("Expect"));
    EXPECT_TRUE(requests[0].body == bytes);
}

// A missing path, a folder and /dev/null (not a regular file) are each refused as fileUnreadable
// before any connection, so the server records nothing.
TEST_F(HttpSessionTest, UnreadableFileIsReportedWithoutSending) {
    TemporaryFolder folder;

    const HttpResult missing = send(
        session,
        {.method = "POST", .url = cloud.baseUrl() + "/up", .body = HttpFileBody{folder.path() / "none"}});
    const HttpResult folderAsFile = send(
        session, {.method = "POST", .url = cloud.baseUrl() + "/up", .body = HttpFileBody{folder.path()}});
    const HttpResult device =
        send(session, {.method = "POST", .url = cloud.baseUrl() + "/up", .body = HttpFileBody{"/dev/null"}});

    EXPECT_EQ(errorKind(missing), HttpErrorKind::fileUnreadable);
    EXPECT_FALSE(missing.wholeBodySent);
    EXPECT_EQ(errorKind(folderAsFile), HttpErrorKind::fileUnreadable);
    EXPECT_EQ(errorKind(device), HttpErrorKind::fileUnreadable);
    EXPECT_TRUE(cloud.requests().empty());
}

// The fake cloud closes the connection partway through the 1000-byte body. The status and the 500
// bytes received are kept alongside connectionLost.
TEST_F(HttpSessionTest, ReplyCutAfterItsStatusIsATransportError) {
    ScriptedReply cut = ScriptedReply::json(200, std::string(1000, 'a'));
    cut.ending = ReplyEnding::cutBody;
    cloud.reply("GET", "/cut", cut);

    const HttpResult result = send(session, {.method = "GET", .url = cloud.baseUrl() + "/cut"});

    EXPECT_EQ(errorKind(result), HttpErrorKind::connectionLost);
    EXPECT_EQ(result.statusCode, 200);
    EXPECT_EQ(result.body, std::string(500, 'a'));
}

// The request reaches the server, but the connection closes with no reply, so there is no status.
TEST_F(HttpSessionTest, ConnectionDroppedWithoutReplyIsATransportError) {
    cloud.reply("POST", "/drop", ScriptedReply::dropped());

    const HttpResult result =
        send(session, {.method = "POST", .url = cloud.baseUrl() + "/drop", .body = "x"});

    EXPECT_EQ(errorKind(result), HttpErrorKind::connectionLost);
    EXPECT_FALSE(result.statusCode);
    EXPECT_EQ(cloud.requests().size(), 1U);
}

// The session allows 1000 bytes and the body is 100000. Without a request limit, the session's
// limit refuses it. A request limit of 200000 takes it whole. A request limit of 99999 refuses it
// again, so a per-request limit overrides the session's in both directions.
TEST(HttpSessionLimitTest, OversizedReplyBodyIsRefused) {
    FakeCloud cloud;
    HttpSession session(HttpSessionOptions{.maxResponseBodyBytes = 1000});
    constexpr std::size_t kBodySize = std::size_t{100} * 1000;
    cloud.reply("GET", "/big", ScriptedReply::text(200, std::string(kBodySize, 'b')));
    struct Case {
        const char* label;
        std::optional<std::size_t> requestLimit;
        bool taken;
    };
    for (const Case& row : {Case{"the session's limit", std::nullopt, false},
                            Case{"a larger limit of the request", 2 * kBodySize, true},
                            Case{"a request limit just below the body", kBodySize - 1, false}}) {
        const HttpResult result = send(
            session,
            {.method = "GET", .url = cloud.baseUrl() + "/big", .maxResponseBodyBytes = row.requestLimit});

        // The limit in force for the row: the request's own, or else the session's 1000.
        const std::size_t limit = row.requestLimit.value_or(1000);
        if (row.taken) {
            EXPECT_FALSE(result.error) << row.label;
            EXPECT_EQ(result.body.size(), kBodySize) << row.label;
        } else {
            EXPECT_EQ(errorKind(result), HttpErrorKind::responseTooLarge) << row.label;
        }
        // The body buffer never grows past the limit in force, even for a refused reply.
        EXPECT_LE(result.body.capacity(), limit) << row.label << ": the reply held more than its limit";
    }
}

// A request allowed more than the session keeps in memory receives its reply into a file: read back
// whole when it fits, never read when it announces more than its limit or runs past it.
TEST(HttpSessionLimitTest, AReplyKeptInAFileIsReadBackWholeOrRefusedUnread) {
    FakeCloud cloud;
    HttpSession session(HttpSessionOptions{.maxResponseBodyBytes = 1000, .largestBodyInMemory = 1000});
    constexpr std::size_t kLimit = 100 * 1000;
    std::string body;
    // Numbered lines are added until the body reaches at least 99900 bytes. The last line adds
    // only a few bytes, so the body stays under the 100000 limit.
    for (int line = 0; body.size() < kLimit - 100; ++line) {
        body += std::to_string(line) + "\n";
    }
    ScriptedReply announced = ScriptedReply::text(200, "x");
    // Announces 1000000 bytes, ten times the limit, so the reply can be refused before its body is
    // read.
    announced.paddedLength = 10 * kLimit;
    ScriptedReply endless = ScriptedReply::text(200, "x");
    endless.ending = test::ReplyEnding::endless;
    cloud.reply("GET", "/fits", ScriptedReply::text(200, body));
    cloud.reply("GET", "/announced", announced);
    cloud.reply("GET", "/endless", endless);
    struct Case {
        const char* path;
        std::optional<HttpErrorKind> error;
    };
    for (const Case& row : {Case{"/fits", std::nullopt}, Case{"/announced", HttpErrorKind::responseTooLarge},
                            Case{"/endless", HttpErrorKind::responseTooLarge}}) {
        // The request limit of 100000 exceeds the 1000 bytes kept in memory, so each reply goes
        // through a file.
        const HttpResult result = send(
            session, {.method = "GET", .url = cloud.baseUrl() + row.path, .maxResponseBodyBytes = kLimit});
        if (!row.error) {
            EXPECT_FALSE(result.error) << row.path << ": " << describe(*result.error);
            EXPECT_EQ(result.body, body) << row.path;
            continue;
        }
        EXPECT_EQ(errorKind(result), row.error) << row.path;
        EXPECT_EQ(result.statusCode, 200) << row.path;
        EXPECT_TRUE(result.body.empty()) << row.path << ": a refused reply was read";
        EXPECT_NE(
            result.error->message.find("is larger than the service accepts for it (at most 100000 bytes"),
            std::string::npos)
            << result.error->message;
    }
    // Nothing of the replies stays in the temporary folder.
    const auto temporary = common::privateTempFolder();
    ASSERT_TRUE(temporary);
    EXPECT_TRUE(std::filesystem::is_empty(*temporary));
}

TEST_F(HttpSessionTest, ManyConcurrentRequestsCompleteExactlyOnceOnTheSessionThread) {
    constexpr int kSubmitters = 4;
    constexpr int kPerSubmitter = 40;
    constexpr int kTotal = kSubmitters * kPerSubmitter;
    cloud.reply("GET", "/echo", ScriptedReply::json(200, "pong"));
    // One counter per request index, so a completion that runs twice or never shows up at its own
    // index.
    std::vector<std::atomic<int>> completions(kTotal);
    std::atomic<int> succeeded{0};
    std::atomic<int> offThread{0};
    std::atomic<int> finished{0};
    std::promise<void> allDone;

    {
        // jthreads join when this block ends, so every submit call has returned before the wait
        // below starts.
        std::vector<std::jthread> submitters;
        submitters.reserve(kSubmitters);
        for (int submitter = 0; submitter < kSubmitters; ++submitter) {
            submitters.emplace_back([&, submitter] {
                for (int index = submitter * kPerSubmitter; index < (submitter + 1) * kPerSubmitter;
                     ++index) {
                    session.submit(
                        {.method = "GET", .url = cloud.baseUrl() + "/echo?n=" + std::to_string(index)},
                        [&, index](const HttpResult& result) {
                            completions[static_cast<std::size_t>(index)]++;
                            if (!result.error && result.body == "pong") {
                                succeeded++;
                            }
                            // Completions must run on the session's own thread, whichever thread
                            // submitted the request.
                            if (!session.isSessionThread()) {
                                offThread++;
                            }
                            // The completion that brings the count to kTotal fulfils the promise.
                            // Every other completion has already run by then.
                            if (++finished == kTotal) {
                                allDone.set_value();
                            }
                        });
                }
            });
        }
    }
    ASSERT_EQ(allDone.get_future().wait_for(kPatience), std::future_status::ready)
        << finished.load() << " of " << kTotal << " completed, " << cloud.requests().size() << " arrived";

    EXPECT_EQ(succeeded.load(), kTotal);
    EXPECT_EQ(offThread.load(), 0);
    for (const auto& count : completions) {
        EXPECT_EQ(count.load(), 1);
    }
    EXPECT_EQ(cloud.requests().size(), static_cast<std::size_t>(kTotal));
}

TEST_F(HttpSessionTest, CompletionMaySubmitTheNextRequest) {
    cloud.reply("GET", "/first", ScriptedReply::json(200, "1"));
    cloud.reply("GET", "/second", ScriptedReply::json(200, "2"));
    std::promise<HttpResult> second;

    // Submitting from inside a completion, which runs on the session thread, must queue the second
    // request rather than block.
    session.submit({.method = "GET", .url = cloud.baseUrl() + "/first"}, [&](const HttpResult&) {
        session.submit({.method = "GET", .url = cloud.baseUrl() + "/second"},
                       [&](HttpResult result) { second.set_value(std::move(result)); });
    });
    auto arrived = second.get_future();

    ASSERT_EQ(arrived.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(arrived.get().body, "2");
}

// Five requests are held by a 60 s delay and twenty more wait behind them. Destroying the session
// must end all 25 as cancelled, well before any reply could come.
TEST(HttpSessionShutdownTest, RequestsInFlightAndWaitingEndCancelled) {
    FakeCloud cloud;
    ScriptedReply never = ScriptedReply::json(200, "{}");
    never.delay = 60s;
    cloud.reply("GET", "/hang", never);
    constexpr int kInFlight = 5;
    constexpr int kWaiting = 20;
    std::atomic<int> cancelled{0};
    std::atomic<int> other{0};
    auto count = [&](HttpResult result) {
        if (result.error && result.error->kind == HttpErrorKind::cancelled) {
            cancelled++;
        } else {
            other++;
        }
    };
    const auto started = std::chrono::steady_clock::now();

    {
        HttpSession session;
        for (int index = 0; index < kInFlight; ++index) {
            session.submit({.method = "GET", .url = cloud.baseUrl() + "/hang"}, count);
        }
        // Waiting until all five have arrived ensures they are in flight, not still queued, before
        // the others are added.
        ASSERT_TRUE(cloud.waitForRequests(kInFlight, kPatience));
        for (int index = 0; index < kWaiting; ++index) {
            session.submit({.method = "GET", .url = cloud.baseUrl() + "/hang"}, count);
        }
    }

    EXPECT_EQ(cancelled.load(), kInFlight + kWaiting);
    EXPECT_EQ(other.load(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPatience);
}

TEST(HttpSessionStopTest, StoppedRequestInFlightEndsCancelledAtOnceAndClosesItsConnection) {
    // The raw server reads the request head, never answers and keeps the connection open, so only
    // the stop can end the request.
    test::RawTcpServer silent(
        {{test::RawExchange::Reading::headerOnly, "", test::RawExchange::Ending::stayOpen}});
    HttpSession session;  // an idle timeout of 60 s: only the stop ends the request soon
    std::stop_source stop;
    std::promise<HttpResult> outcome;
    session.submit({.method = "GET", .url = silent.baseUrl() + "/silent", .stopToken = stop.get_token()},
                   [&outcome](HttpResult result) { outcome.set_value(std::move(result)); });
    // The stop is sent only after the connection is open, so it interrupts a request already in
    // flight.
    ASSERT_TRUE(test_support::eventually([&] { return silent.openConnections() == 1; }));

    const auto stopped = std::chrono::steady_clock::now();
    stop.request_stop();
    auto arrived = outcome.get_future();
    ASSERT_EQ(arrived.wait_for(kPatience), std::future_status::ready);
    const auto took = std::chrono::steady_clock::now() - stopped;

    EXPECT_EQ(errorKind(arrived.get()), HttpErrorKind::cancelled);
    EXPECT_LT(took, 5s);
    // After the stop, the session must also close its connection, not just report the request as
    // cancelled.
    EXPECT_TRUE(test_support::eventuallyEquals([&] { return silent.openConnections(); }, std::size_t{0}));
}

// A token already stopped at submit time ends the request as cancelled without sending it. The
// next request on the same session goes through normally.
TEST_F(HttpSessionTest, RequestStoppedBeforeItsStartIsNeverSent) {
    cloud.reply("GET", "/after", ScriptedReply::json(200, "{}"));
    std::stop_source stop;
    stop.request_stop();

    const HttpResult stopped =
        send(session, {.method = "GET", .url = cloud.baseUrl() + "/stopped", .stopToken = stop.get_token()});
    const HttpResult after = send(session, {.method = "GET", .url = cloud.baseUrl() + "/after"});

    EXPECT_EQ(errorKind(stopped), HttpErrorKind::cancelled);
    ASSERT_FALSE(after.error);
    ASSERT_EQ(cloud.requests().size(), 1U);
    EXPECT_EQ(cloud.requests().front().path, "/after");
}

// shared() returns the same process-wide session on every call, and that session serves requests
// like any other.
TEST(HttpSessionSharedTest, SharedSessionServesRequests) {
    FakeCloud cloud;
    cloud.reply("GET", "/shared", ScriptedReply::json(200, "shared"));

    const HttpResult result =
        send(HttpSession::shared(), {.method = "GET", .url = cloud.baseUrl() + "/shared"});

    EXPECT_EQ(result.body, "shared");
    EXPECT_EQ(&HttpSession::shared(), &HttpSession::shared());
}

}  // namespace
}  // namespace brisel::cloud
