/*
 * Tests the streaming JSON decoder on plain structs that describe their members through jsonFields
 * tuples. A JsonKeptParts selection decides which members are filled, down to dotted paths such as
 * "leaves.name", while every member not selected keeps its default. For each kind of top value,
 * the streamed result must equal what decodeJsonText gives for the same text, including the error
 * when decoding fails.
 */
#include "common/json_stream_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brisel::common {
namespace {

struct Leaf {
    std::int64_t id = 0;
    std::string name;
    friend bool operator==(const Leaf&, const Leaf&) = default;
};
// Maps each JSON key to a member pointer. Keys that are not in this tuple, like "unlisted" in
// kTree, are skipped, since the "everything" row still decodes.
constexpr auto jsonFields(std::type_identity<Leaf>) {
    return std::tuple{jsonField("id", &Leaf::id), jsonField("name", &Leaf::name)};
}

struct Tree {
    std::int64_t id = 0;
    std::vector<Leaf> leaves;
    std::optional<Leaf> extra;
    std::vector<std::vector<float>> rows;
    friend bool operator==(const Tree&, const Tree&) = default;
};
constexpr auto jsonFields(std::type_identity<Tree>) {
    return std::tuple{jsonField("id", &Tree::id), jsonField("leaves", &Tree::leaves),
                      jsonField("extra", &Tree::extra), jsonField("rows", &Tree::rows)};
}

// The members come out of their declared order, an unknown member nests an object holding a null,
// and the second leaf swaps its keys. The integer 2 in rows must decode as the float 2.0F.
constexpr std::string_view kTree =
    R"({"rows": [[1.5, 2], []], "id": 7, "unlisted": {"deep": [1, {"x": null}]},
        "leaves": [{"id": 1, "name": "one"}, {"name": "two", "id": 2}], "extra": {"id": 3, "name": "x"}})";

// What is kept of a tree that decodes: the parts named, every other member left as the default.
TEST(JsonStreamDecoderTest, KeepsOnlyThePartsNamed) {
    struct Row {
        const char* label;
        JsonKeptParts kept;
        Tree expected;
    };
    const Tree whole{
        .id = 7, .leaves = {{1, "one"}, {2, "two"}}, .extra = Leaf{3, "x"}, .rows = {{1.5F, 2.0F}, {}}};
    // With "leaves.name", both leaf elements are still created but each keeps only its name, so
    // the ids fall back to 0. Naming "extra" or "rows" keeps everything beneath them. An empty
    // selection gives a default Tree.
    const std::vector<Row> rows{
        {"everything", JsonKeptParts::all(), whole},
        {"a member of each element", JsonKeptParts::only({"id", "leaves.name"}),
         Tree{.id = 7, .leaves = {{0, "one"}, {0, "two"}}, .extra = std::nullopt, .rows = {}}},
        {"whole members", JsonKeptParts::only({"extra", "rows"}),
         Tree{.id = 0, .leaves = {}, .extra = whole.extra, .rows = whole.rows}},
        {"nothing", JsonKeptParts::only({}), Tree{}},
    };
    for (const Row& row : rows) {
        const auto tree = decodeJsonStream<Tree>(readerOf(kTree), row.kept);
        ASSERT_TRUE(tree) << row.label << ": " << tree.error().describe();
        EXPECT_EQ(*tree, row.expected) << row.label;
    }
}

// A value of any form may stand at the top, as with the decoding of a whole text.
TEST(JsonStreamDecoderTest, DecodesEveryFormOfTopValueAsTheWholeTextsDecodingDoes) {
    // Some of these texts decode and some must fail, among them trailing text after a complete
    // value. Whichever it is, the streamed and whole-text outcomes must agree.
    for (const std::string_view text :
         {"[[1, 2.5], []]", "[[1], null]", "[[1], [\"x\"]]", "{}", "3", "[[1]] ["}) {
        const auto whole = decodeJsonText<std::vector<std::vector<float>>>(text);
        const auto streamed =
            decodeJsonStream<std::vector<std::vector<float>>>(readerOf(text), JsonKeptParts::all());
        ASSERT_EQ(streamed.has_value(), whole.has_value()) << text;
        if (whole) {
            EXPECT_EQ(*streamed, *whole) << text;
        } else {
            // A failure found partway through the stream must compare equal to the error the
            // whole-text decoder reports.
            EXPECT_EQ(streamed.error(), whole.error()) << text;
        }
    }
}

}  // namespace
}  // namespace brisel::common
