/*
 * Checks how an Endpoint turns its path, method and optional JSON body into a URLRequest, using
 * the base address and credential held by an Authorization. Each test builds a request, then
 * inspects its URL, headers and body, or the APIError and the log text written while it was built.
 * Output capture wraps each build, because a missing or rejected credential and a rejected base
 * address are reported only through the log, which is echoed to standard output. Further tests
 * cover how APIError prints, how HTTPMethod compares, and how base addresses are composed from
 * scheme, host and port.
 */
#include "cloud/endpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cloud/api_error.h"
#include "cloud/authorization.h"
#include "support/eventually.h"
#include "support/standard_output_capture.h"

namespace brisel::cloud {
namespace {

using nlohmann::ordered_json;

Endpoint plainGet() {
    return Endpoint{"/api/build/42", HTTPMethod::get()};
}

// The log output written while `action` runs (the service log is echoed to standard output).
template <class Action>
std::string logOutputOf(Action action) {
    // Capture must start before the action runs and is read back right after it, so only the log
    // lines written by that one build are returned.
    test_support::captureStandardOutput();
    action();
    return test_support::capturedStandardOutput();
}

// Log line expected once for each request built with no usable credential. Tests count its
// occurrences instead of comparing the whole log.
const std::string kCredentialNotSet =
    "critical: Authorization bearer not set, please check application logic";

// A fresh Authorization points at the loopback base on port 5000. A cookie alone is sent as the
// X-brisel-api-key header, and a GET gets an Accept header but no body.
TEST(EndpointRequest, InitialBaseAddressAndCookie) {
    Authorization authorization;
    authorization.setCookie("token-1");
    const auto request = plainGet().request(authorization);
    ASSERT_TRUE(request) << describe(request.error());
    EXPECT_EQ(request->method, HTTPMethod::get());
    EXPECT_EQ(request->url, "http://127.0.0.1:5000/api/build/42");
    const HttpHeaders expected{{"X-brisel-api-key", "token-1"}, {"Accept", "application/json"}};
    EXPECT_EQ(request->headers, expected);
    EXPECT_FALSE(request->body);
}

// When both are set, the bearer token is sent as Authentication-Token and the cookie is left out
// entirely. Sending a credential logs nothing.
TEST(EndpointRequest, CredentialPrecedence) {
    Authorization authorization;
    authorization.setAuthenticationToken("bearer-1");
    authorization.setCookie("cookie-1");
    tl::expected<URLRequest, APIError> request;
    const std::string log = logOutputOf([&] { request = plainGet().request(authorization); });
    EXPECT_EQ(log, "");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("Authentication-Token"), "bearer-1");
    EXPECT_FALSE(request->header("X-brisel-api-key"));

    // Clearing the token makes the next build fall back to the cookie. The lower-case lookup below
    // shows that header() ignores case.
    authorization.setAuthenticationToken(std::nullopt);
    request = plainGet().request(authorization);
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->header("Authentication-Token"));
    EXPECT_EQ(request->header("x-brisel-api-key"), "cookie-1");
}

// No credential at all still yields a request, after exactly one critical log line. A JSON body is
// serialized compactly and adds a Content-Type header.
TEST(EndpointRequest, WithoutCredentialIsStillBuiltAfterOneCriticalLine) {
    Authorization authorization;
    const Endpoint endpoint{"/api/model/3", HTTPMethod::patch(), ordered_json{{"latency", 12}}};
    tl::expected<URLRequest, APIError> request;
    const std::string log = logOutputOf([&] { request = endpoint.request(authorization); });
    EXPECT_EQ(test_support::occurrences(log, kCredentialNotSet), 1U) << log;
    ASSERT_TRUE(request);
    const HttpHeaders expected{{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    EXPECT_EQ(request->headers, expected);
    EXPECT_EQ(request->method, HTTPMethod::patch());
    EXPECT_EQ(request->body, R"({"latency":12})");
}

// Each value contains CR, LF or NUL. Such a credential is treated as not set: the header is
// omitted, the not-set line is logged, and the value itself never reaches the log. The NUL case is
// split into two literals so that \0 is not read together with the following 7 as one octal
// escape. The explicit length 4 keeps the embedded NUL in the string.
TEST(EndpointRequest, CredentialWithLineBreakOrNulIsNotSent) {
    for (const std::string& hostile :
         {std::string{"zq7\r\nX-Injected: 1"}, std::string{"zq7\n"}, std::string{"zq7\r"},
          std::string{"zq\0"
                      "7",
                      4}}) {
        Authorization authorization;
        authorization.setCookie(hostile);
        tl::expected<URLRequest, APIError> request;
        const std::string log = logOutputOf([&] { request = plainGet().request(authorization); });
        ASSERT_TRUE(request);
        EXPECT_FALSE(request->header("X-brisel-api-key"));
        EXPECT_EQ(test_support::occurrences(log, kCredentialNotSet), 1U) << log;
        EXPECT_EQ(log.find("zq"), std::string::npos) << "the credential was logged: " << log;

        // A hostile token does not hide a sound cookie behind it.
        authorization.setAuthenticationToken(hostile);
        authorization.setCookie("cookie-1");
        request = plainGet().request(authorization);
        ASSERT_TRUE(request);
        EXPECT_FALSE(request->header("Authentication-Token"));
        EXPECT_EQ(request->header("X-brisel-api-key"), "cookie-1");
    }
}

// Called directly on an empty CloudAccess, credentialHeader returns nothing and writes no log. The
// critical line therefore comes from request(), not from this lookup.
TEST(EndpointRequest, CredentialHeaderAloneLogsNothingWhenNoneIsSet) {
    const std::string log = logOutputOf([] { EXPECT_FALSE(credentialHeader(CloudAccess{})); });
    EXPECT_EQ(log, "");
}

// Only scheme, host and port of the shared base are kept; any path it carries is replaced by the
// endpoint's path.
TEST(EndpointRequest, BasePathIsReplaced) {
    Authorization authorization;
    authorization.setSharedBaseURL("https://cloud.example.com:8443/some/old/path");
    const auto request = plainGet().request(authorization);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, "https://cloud.example.com:8443/api/build/42");
}

// Base and cookie are read when each request is built. A request already built keeps the pair that
// was in force at that time.
TEST(EndpointRequest, BaseChangedBetweenTwoBuilds) {
    Authorization authorization;
    authorization.setSharedBaseURLAndCookie("http://10.0.0.1:5000", "first");
    const auto first = plainGet().request(authorization);
    authorization.setSharedBaseURLAndCookie("https://cloud.example.com:443", "second");
    const auto second = plainGet().request(authorization);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->url, "http://10.0.0.1:5000/api/build/42");
    EXPECT_EQ(first->header("X-brisel-api-key"), "first");
    EXPECT_EQ(second->url, "https://cloud.example.com:443/api/build/42");
    EXPECT_EQ(second->header("X-brisel-api-key"), "second");
}

// Rejected bases: a scheme other than http/https, user info, port 0, port above 65535, a space in
// the host, a path before the port, a query, a fragment, and text that is no address at all. Each
// must be refused with no status code. Both the log and the error message must leave out the
// credential.
TEST(EndpointRequest, InvalidBaseIsRefused) {
    for (const char* base : {"ftp://127.0.0.1:5000", "http://evil.example@127.0.0.1:5000", "http://host:0",
                             "http://host:70000", "http://ho st:5000", "http://evil.example/x:5000",
                             "http://host?:5000", "http://host#:5000", "not an address"}) {
        Authorization authorization;
        authorization.setSharedBaseURLAndCookie(base, "secret-token");
        tl::expected<URLRequest, APIError> request;
        const std::string log = logOutputOf([&] { request = plainGet().request(authorization); });
        EXPECT_NE(log.find("error: The REST base address"), std::string::npos) << log;
        EXPECT_EQ(log.find("secret-token"), std::string::npos) << log;
        ASSERT_FALSE(request) << base << " gave " << request->url;
        EXPECT_FALSE(request.error().statusCode);
        EXPECT_TRUE(request.error().message.starts_with("The REST base address is invalid"))
            << request.error().message;
        EXPECT_EQ(request.error().message.find("secret-token"), std::string::npos);
    }
}

// The \xFF byte is not valid UTF-8. The body is still sent, with that byte replaced by the
// three-byte UTF-8 replacement character.
TEST(EndpointRequest, BodyWithInvalidUtf8IsKeptWithReplacementCharacters) {
    Authorization authorization;
    const Endpoint endpoint{"/api/notifications", HTTPMethod::post(),
                            ordered_json{{"title", "bad \xFF byte"}, {"allow_duplicate", true}}};
    const auto request = endpoint.request(authorization);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->body, "{\"title\":\"bad \xEF\xBF\xBD byte\",\"allow_duplicate\":true}");
    EXPECT_EQ(request->header("Content-Type"), "application/json");
}

// shared() returns the same object on every call. A default-constructed Authorization starts at
// the same loopback base.
TEST(EndpointRequest, SharedInstanceStartsAtTheInitialBase) {
    // The process-wide instance is the one `request()` reads.
    const Authorization& shared = Authorization::shared();
    EXPECT_EQ(&shared, &Authorization::shared());
    EXPECT_EQ(Authorization{}.sharedBaseURL(), "http://127.0.0.1:5000");
}

TEST(EndpointRequest, ConcurrentWritesAndBuildsSeeConsistentPairs) {
    // Writers switch between two complete settings; every request built meanwhile must carry the base
    // and the credential of the same setting.
    Authorization authorization;
    authorization.setSharedBaseURLAndCookie("http://10.0.0.1:1111", "one");
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    // Two writers alternate between two complete base and cookie settings until stop is set.
    for (int writer = 0; writer < 2; ++writer) {
        writers.emplace_back([&authorization, &stop] {
            while (!stop.load()) {
                authorization.setSharedBaseURLAndCookie("http://10.0.0.2:2222", "two");
                authorization.setSharedBaseURLAndCookie("http://10.0.0.1:1111", "one");
            }
        });
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> builders;
    for (int builder = 0; builder < 4; ++builder) {
        builders.emplace_back([&authorization, &mismatches] {
            for (int round = 0; round < 2000; ++round) {
                const auto request = plainGet().request(authorization);
                // A request counts as consistent only if its URL prefix and its cookie belong to
                // the same setting. A failed build also counts as a mismatch.
                const bool one = request && request->url.starts_with("http://10.0.0.1:1111/") &&
                                 request->header("X-brisel-api-key") == "one";
                const bool two = request && request->url.starts_with("http://10.0.0.2:2222/") &&
                                 request->header("X-brisel-api-key") == "two";
                if (!one && !two) {
                    mismatches.fetch_add(1);
                }
            }
        });
    }
    // Builders are joined before stop is set, so the writers keep switching for the whole time the
    // builders run.
    for (auto& builder : builders) {
        builder.join();
    }
    stop.store(true);
    for (auto& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(APIErrorText, PrintedFormCarriesBothFields) {
    EXPECT_EQ(describe(APIError{404, "Not found"}),
              R"(APIError(statusCode: Optional(404), message: "Not found"))");
    EXPECT_EQ(describe(APIError{std::nullopt, "say \"hi\"\n"}),
              R"(APIError(statusCode: nil, message: "say \"hi\"\u{0A}"))");
}

// Comparison is on the exact text, so a lower-case "get" differs from HTTPMethod::get().
TEST(HTTPMethodValue, ComparesItsTextExactly) {
    EXPECT_EQ(HTTPMethod::deleteMethod().rawValue(), "DELETE");
    EXPECT_EQ(HTTPMethod{"PATCH"}, HTTPMethod::patch());
    EXPECT_NE(HTTPMethod{"get"}, HTTPMethod::get());
}

// Only the exact lower-case "localhost" is rewritten to 127.0.0.1. Other spellings and other hosts
// pass through unchanged.
TEST(BaseURLFromParts, LocalhostBecomesTheLoopbackAddress) {
    EXPECT_EQ(baseURLFromParts("http", "localhost", "5000"), "http://127.0.0.1:5000");
    EXPECT_EQ(baseURLFromParts("https", "cloud.example.com", "443"), "https://cloud.example.com:443");
    EXPECT_EQ(baseURLFromParts("http", "LOCALHOST", "5000"), "http://LOCALHOST:5000");
}

// A request without a scheme keeps the scheme in force for the host in force; any other host is
// reached over http when it is this machine's loopback and over https otherwise.
TEST(BaseURLForHostAndPort, SchemeInForceForItsHostElseHttpOnlyForLoopback) {
    // inForce is the base currently set, host and port describe the new target, and expected is
    // the base that should result.
    struct Row {
        const char* inForce;
        const char* host;
        const char* port;
        const char* expected;
    };
    for (const Row& row : {
             Row{"http://127.0.0.1:5000", "localhost", "8000", "http://127.0.0.1:8000"},
             Row{"https://127.0.0.1:5000", "localhost", "8000", "https://127.0.0.1:8000"},
             Row{"https://cloud.example.com:443", "Cloud.Example.com", "8443",
                 "https://Cloud.Example.com:8443"},
             Row{"http://127.0.0.1:5000", "cloud.example.com", "443", "https://cloud.example.com:443"},
             Row{"https://cloud.example.com:443", "127.0.0.1", "9000", "http://127.0.0.1:9000"},
             Row{"https://cloud.example.com:443", "127.45.6.7", "9000", "http://127.45.6.7:9000"},
             Row{"https://cloud.example.com:443", "[::1]", "9000", "http://[::1]:9000"},
             Row{"https://cloud.example.com:443", "LOCALHOST", "9000", "http://LOCALHOST:9000"},
             Row{"http://127.0.0.1:5000", "127.0.0.1.example.com", "80", "https://127.0.0.1.example.com:80"},
             Row{"http://127.0.0.1:5000", "128.0.0.1", "80", "https://128.0.0.1:80"},
             Row{"not an address", "127.0.0.1", "80", "http://127.0.0.1:80"},
             Row{"not an address", "cloud.example.com", "", "https://cloud.example.com:"},
         }) {
        // The streamed in-force base and host identify which row failed.
        EXPECT_EQ(baseURLForHostAndPort(row.inForce, row.host, row.port), row.expected)
            << row.inForce << " " << row.host;
    }
}

}  // namespace
}  // namespace brisel::cloud
