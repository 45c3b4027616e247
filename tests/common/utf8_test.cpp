/*
 * Tests the UTF-8 helpers. isValidUtf8 is checked on single sequences placed after 0 to 16 ASCII
 * bytes. Utf8PieceCheck is checked against isValidUtf8 on the same text fed in two pieces or byte
 * by byte. byteOffsetAfterCharacters is checked on how many bytes a character count spans.
 * isValidUtf8's whole-text result is the reference for the piece check, so that test relies on the
 * first one.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace brisel::common {
namespace {

// Each sequence alone, and behind every count of ASCII bytes up to two words, so that it falls at
// every place of the eight-byte steps over ASCII text, and with ASCII after it.
TEST(IsValidUtf8Test, JudgesEverySequenceWhereverItFallsInTheText) {
    struct Row {
        const char* label;
        std::string_view bytes;
        bool valid;
    };
    const Row rows[] = {
        {"nothing", "", true},
        {"nul", std::string_view("\0", 1), true},
        {"delete", "\x7F", true},
        {"two-byte", "\xC3\xA9", true},
        {"three-byte", "\xE2\x82\xAC", true},
        {"four-byte", "\xF0\x9F\x98\x80", true},
        {"largest code point", "\xF4\x8F\xBF\xBF", true},
        {"stray continuation", "\x80", false},
        {"overlong two-byte", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"overlong four-byte", "\xF0\x80\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead byte FF", "\xFF", false},
        {"cut short", "\xE2\x82", false},
    };
    for (const Row& row : rows) {
        // With 7 ASCII bytes before it, "\xC3\xA9" sits at offsets 7 and 8, across the first
        // eight-byte boundary.
        for (std::size_t ascii = 0; ascii <= 16; ++ascii) {
            const std::string before(ascii, 'a');
            EXPECT_EQ(isValidUtf8(before + std::string(row.bytes)), row.valid)
                << row.label << " after " << ascii;
            // With ASCII after it, a "cut short" sequence ends inside the text, so it is invalid
            // because the next byte is no continuation, not because the text ends.
            EXPECT_EQ(isValidUtf8(before + std::string(row.bytes) + "0123456789"), row.valid)
                << row.label << " after " << ascii << ", ASCII behind";
        }
    }
}

// A text checked in two pieces split at every place, and in one-byte pieces, is judged as a whole.
TEST(Utf8PieceCheckTest, JudgesTheTextAsAWholeWhereverItIsCut) {
    const std::string_view samples[] = {
        "",
        "plain ascii",
        "a\xC3\xA9"
        "b\xE2\x82\xAC c\xF0\x9F\x98\x80"
        "d\xF4\x8F\xBF\xBF",
        "stray \x80 continuation",
        "overlong \xE0\x80\xAF three-byte",
        "surrogate \xED\xA0\x80",
        "above \xF4\x90\x80\x80",
        "lead \xFF byte",
        "cut by ascii \xE2\x82Z",
        "cut by the end \xF0\x9F\x98",
        "\xC3",
    };
    for (const std::string_view text : samples) {
        const bool whole = isValidUtf8(text);
        // Cut runs up to and including the size, so an empty first piece and an empty second piece
        // are both fed. For "\xC3", cut 0 feeds "" then "\xC3", and cut 1 feeds "\xC3" then "".
        // Both must report invalid.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            // Each cut gets a fresh check, so no state carries over from the previous cut.
            Utf8PieceCheck check;
            check.feed(text.substr(0, cut));
            check.feed(text.substr(cut));
            EXPECT_EQ(check.valid(), whole) << text << " cut at " << cut;
        }
        Utf8PieceCheck bytewise;
        for (const char byte : text) {
            // One-byte pieces split each multi-byte sequence at every inner place, so partial
            // sequences must carry across every feed.
            bytewise.feed(std::string_view(&byte, 1));
        }
        EXPECT_EQ(bytewise.valid(), whole) << text << " byte by byte";
    }
}

TEST(ByteOffsetAfterCharactersTest, CountsCodePointsAndEveryInvalidByteAsOne) {
    struct Row {
        const char* label;
        std::string_view bytes;
        std::size_t count;
        // The byte offset reached after skipping count characters, clamped to the text's size.
        std::size_t expected;
    };
    // Each invalid byte counts as one character. So "\xE0\x80\xAF" with count 1 stops after one
    // byte. "\xE2\x82Z" with count 3 spans all three bytes: two lone bytes, then Z.
    const Row rows[] = {
        {"ascii", "abcdef", 3, 3},
        {"two-byte", "\xC3\xA9\xC3\xA9x", 2, 4},
        {"three-byte", "\xE2\x82\xAC!", 1, 3},
        {"four-byte", "\xF0\x9F\x98\x80!", 1, 4},
        {"stray continuation",
         "\x80\x80"
         "a",
         2, 2},
        {"overlong two-byte", "\xC0\xAF", 1, 1},
        {"overlong three-byte", "\xE0\x80\xAF", 1, 1},
        {"surrogate", "\xED\xA0\x80", 1, 1},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 1, 1},
        {"cut short by the end", "\xE2\x82", 2, 2},
        {"cut short by ascii", "\xE2\x82Z", 3, 3},
        {"count beyond the text", "ab", 5, 2},
        {"zero count", "ab", 0, 0},
        {"nul is a character", std::string_view("\0\0", 2), 1, 1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(byteOffsetAfterCharacters(row.bytes, row.count), row.expected) << row.label;
    }
}

}  // namespace
}  // namespace brisel::common
