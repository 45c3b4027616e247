#include "cloud/base_url.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace brisel::cloud {
namespace {

struct AcceptedBase {
    const char* label;
    std::string text;
    std::string origin;
};

void PrintTo(const AcceptedBase& row, std::ostream* out) {
    *out << row.label;
}

class AcceptedBaseURL : public testing::TestWithParam<AcceptedBase> {};

TEST_P(AcceptedBaseURL, GivesItsOrigin) {
    const auto base = parseBaseURL(GetParam().text);
    ASSERT_TRUE(base) << base.error();
    EXPECT_EQ(base->origin(), GetParam().origin);
}

INSTANTIATE_TEST_SUITE_P(
    Bases, AcceptedBaseURL,
    testing::Values(AcceptedBase{"initial", "http://127.0.0.1:5000", "http://127.0.0.1:5000"},
                    AcceptedBase{"https_name", "https://cloud.example.com:443",
                                 "https://cloud.example.com:443"},
                    AcceptedBase{"scheme_in_capitals", "HTTPS://cloud.example.com:8443",
                                 "https://cloud.example.com:8443"},
                    AcceptedBase{"path_dropped", "http://127.0.0.1:5000/old/path", "http://127.0.0.1:5000"},
                    AcceptedBase{"ipv6", "http://[::1]:5000", "http://[::1]:5000"},
                    AcceptedBase{"leading_zeros", "http://host:05000", "http://host:5000"},
                    AcceptedBase{"lowest_port", "http://host:1", "http://host:1"},
                    AcceptedBase{"highest_port", "http://host:65535", "http://host:65535"},
                    AcceptedBase{"empty_port_http", "http://host:", "http://host:80"},
                    AcceptedBase{"empty_port_https", "HTTPS://host:/path", "https://host:443"},
                    AcceptedBase{"empty_port_ipv6", "https://[::1]:", "https://[::1]:443"}),
    [](const testing::TestParamInfo<AcceptedBase>& row) { return std::string{row.param.label}; });

struct RefusedBase {
    const char* label;
    std::string text;
};

void PrintTo(const RefusedBase& row, std::ostream* out) {
    *out << row.label;
}

class RefusedBaseURL : public testing::TestWithParam<RefusedBase> {};

TEST_P(RefusedBaseURL, GivesAReason) {
    const auto base = parseBaseURL(GetParam().text);
    ASSERT_FALSE(base) << base->origin();
    EXPECT_FALSE(base.error().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Bases, RefusedBaseURL,
    testing::Values(
        RefusedBase{"empty", ""}, RefusedBase{"no_scheme", "127.0.0.1:5000"},
        RefusedBase{"file_scheme", "file://host:5000"}, RefusedBase{"ftp_scheme", "ftp://host:21"},
        RefusedBase{"javascript", "javascript://host:1"}, RefusedBase{"no_host", "http://:5000"},
        RefusedBase{"no_port", "http://host"}, RefusedBase{"empty_port_without_host", "https://:"},
        RefusedBase{"port_zero", "http://host:0"}, RefusedBase{"port_too_high", "http://host:65536"},
        RefusedBase{"port_huge", "http://host:99999999999999999999"},
        RefusedBase{"port_negative", "http://host:-1"}, RefusedBase{"port_signed", "http://host:+80"},
        RefusedBase{"port_text", "http://host:http"},
        RefusedBase{"user_information", "http://127.0.0.1@evil.example:5000"},
        RefusedBase{"credential_in_host", "http://user:pass@host:5000"},
        RefusedBase{"query_in_host", "http://evil.example?x:5000"},
        RefusedBase{"fragment_in_host", "http://evil.example#:5000"},
        RefusedBase{"query_after_path", "http://host:5000/path?x=1"},
        RefusedBase{"slash_in_host", "http://evil.example/x:5000"},
        RefusedBase{"backslash_in_host", "http://evil.example\\x:5000"},
        RefusedBase{"blank_in_host", "http://ev il:5000"}, RefusedBase{"tab_in_host", "http://ev\til:5000"},
        RefusedBase{"line_break_in_host", "http://host\r\nX-Injected: 1:5000"},
        RefusedBase{"nul_in_host", std::string{"http://ho\0st:5000", 17}},
        RefusedBase{"delete_in_host", "http://ho\x7Fst:5000"},
        RefusedBase{"colon_in_host", "http://a:b:5000"}, RefusedBase{"open_bracket", "http://[::1:5000"},
        RefusedBase{"bracket_without_port", "http://[::1]"},
        RefusedBase{"letters_in_ipv6", "http://[::1%zz]:5000"}, RefusedBase{"empty_ipv6", "http://[]:5000"}),
    [](const testing::TestParamInfo<RefusedBase>& row) { return std::string{row.param.label}; });

TEST(PercentEncodePathSegment, KeepsSegmentCharactersAndEncodesTheRest) {
    EXPECT_EQ(percentEncodePathSegment("model-12-xgb.bin"), "model-12-xgb.bin");
    EXPECT_EQ(percentEncodePathSegment("a b"), "a%20b");
    EXPECT_EQ(percentEncodePathSegment("dir/file.bin"), "dir%2Ffile.bin");
    EXPECT_EQ(percentEncodePathSegment("x?y#z%"), "x%3Fy%23z%25");
    EXPECT_EQ(percentEncodePathSegment("caf\xC3\xA9"), "caf%C3%A9");
    EXPECT_EQ(percentEncodePathSegment("a:b@c~!$&'()*+,;="), "a:b@c~!$&'()*+,;=");
    EXPECT_EQ(percentEncodePathSegment(std::string{"\r\n\0", 3}), "%0D%0A%00");
}

TEST(PercentEncodePathSegment, DotSegmentsCannotClimbOutOfTheirFolder) {
    EXPECT_EQ(percentEncodePathSegment("."), "%2E");
    EXPECT_EQ(percentEncodePathSegment(".."), "%2E%2E");
    EXPECT_EQ(percentEncodePathSegment("../../admin"), "..%2F..%2Fadmin");
    EXPECT_EQ(percentEncodePathSegment("..."), "...");
}

}  // namespace
}  // namespace brisel::cloud
