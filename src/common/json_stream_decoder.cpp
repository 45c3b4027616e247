#include "common/json_stream_decoder.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>

#include "common/utf8.h"

namespace brisel::common {

JsonTextReader readerOf(std::string_view text) {
    return [text](std::span<char> buffer) mutable {
        const std::size_t count = std::min(buffer.size(), text.size());
        std::memcpy(buffer.data(), text.data(), count);
        text.remove_prefix(count);
        return count;
    };
}

const JsonKeptParts& JsonKeptParts::all() {
    static const JsonKeptParts everything = [] {
        JsonKeptParts parts;
        parts.whole = true;
        return parts;
    }();
    return everything;
}

JsonKeptParts JsonKeptParts::only(std::initializer_list<std::string_view> paths) {
    JsonKeptParts parts;
    for (const std::string_view path : paths) {
        parts.add(path);
    }
    return parts;
}

void JsonKeptParts::add(std::string_view path) {
    if (path.empty()) {
        whole = true;
        return;
    }
    const std::size_t dot = path.find('.');
    const std::string_view first = path.substr(0, dot);
    auto child = std::find_if(members.begin(), members.end(),
                              [&](const JsonKeptParts& member) { return member.key == first; });
    if (child == members.end()) {
        members.emplace_back().key = std::string(first);
        child = std::prev(members.end());
    }
    child->add(dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1));
}

const JsonKeptParts* JsonKeptParts::member(std::string_view name) const {
    if (whole) {
        return this;
    }
    for (const JsonKeptParts& child : members) {
        if (child.key == name) {
            return &child;
        }
    }
    return nullptr;
}

namespace json_detail {

namespace {

// The text as the parser reads it: one piece at a time through the reader, each piece also given to
// the checks that parseJson makes of the whole text before parsing it.
class TextPieces {
  public:
    explicit TextPieces(const JsonTextReader& reader) : read(reader), piece(kPieceBytes) {}

    // The parser's view of the text: an input iterator over its bytes.
    class Iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        Iterator() = default;  // the end
        explicit Iterator(TextPieces* pieces) : text(pieces) {}

        char operator*() const { return text->piece[text->position]; }
        Iterator& operator++() {
            ++text->position;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const Iterator& first, const Iterator& second) {
            return first.atEnd() == second.atEnd();
        }

      private:
        bool atEnd() const { return text == nullptr || !text->hasByte(); }
        TextPieces* text = nullptr;
    };

    // Reads what the parser left unread, for the checks.
    void drain() {
        while (hasByte()) {
            position = filled;
        }
    }

    bool validUtf8() const { return utf8.valid(); }
    bool tooDeep() const { return nesting.tooDeep(); }

  private:
    static constexpr std::size_t kPieceBytes = 64 * 1024;

    // True when a byte is left at `position`, reading the next piece when the last one is used up.
    bool hasByte() {
        if (position < filled) {
            return true;
        }
        if (ended) {
            return false;
        }
        filled = std::min(read(piece), piece.size());
        position = 0;
        ended = filled == 0;
        const std::string_view bytes(piece.data(), filled);
        utf8.feed(bytes);
        nesting.feed(bytes);
        return !ended;
    }

    const JsonTextReader& read;
    std::vector<char> piece;
    std::size_t filled = 0;
    std::size_t position = 0;
    bool ended = false;
    Utf8PieceCheck utf8;
    NestingGauge nesting;
};

// Hands the parser's events to the open values: the innermost one gets each value, key and end.
class ValueEvents {
  public:
    explicit ValueEvents(OpenValue& top) : topValue(top) {}

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool value) { return scalar(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return scalar(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t& /*text*/) {
        return scalar(Json(value));
    }
    bool string(Json::string_t& value) { return scalar(Json(std::move(value))); }
    bool binary(Json::binary_t& /*value*/) { return false; }  // not in JSON text
    bool start_object(std::size_t /*elements*/) { return open(JsonContainer::object); }
    bool key(Json::string_t& name) {
        innermost().key(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t /*elements*/) { return open(JsonContainer::array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& /*error*/) {
        return false;
    }

  private:
    OpenValue& innermost() { return opened.empty() ? topValue : *opened.back(); }

    bool scalar(const Json& value) {
        innermost().scalar(value);
        return true;
    }
    // Stops the parse past the deepest nesting that parseJson accepts: the text's own check then
    // refuses it.
    bool open(JsonContainer container) {
        if (opened.size() >= kMaxJsonDepth) {
            return false;
        }
        opened.push_back(innermost().open(container));
        return true;
    }
    bool close() {
        JsonStatus status = opened.back()->close();
        opened.pop_back();
        innermost().closed(std::move(status));
        return true;
    }

    OpenValue& topValue;
    std::vector<std::unique_ptr<OpenValue>> opened;
};

}  // namespace

const Json& emptyContainer(JsonContainer container) {
    static const Json array = Json::array();
    static const Json object = Json::object();
    return container == JsonContainer::array ? array : object;
}

JsonStatus streamJsonText(const JsonTextReader& read, OpenValue& root) {
    TextPieces text(read);
    bool parsed = false;
    std::string thrown;
    try {
        ValueEvents events(root);
        parsed = Json::sax_parse(TextPieces::Iterator(&text), TextPieces::Iterator(), &events,
                                 nlohmann::detail::input_format_t::json, /*strict=*/true,
                                 /*ignore_comments=*/false);
    } catch (const std::exception& exception) {
        thrown = exception.what();
    }
    text.drain();
    // The order in which parseJson judges a text.
    if (!text.validUtf8()) {
        return tl::unexpected(failure("text is not valid UTF-8"));
    }
    if (text.tooDeep()) {
        return tl::unexpected(failure("text nests too deep"));
    }
    if (!thrown.empty()) {
        return tl::unexpected(failure("text could not be parsed: " + thrown));
    }
    if (!parsed) {
        return tl::unexpected(failure("text is not one JSON value"));
    }
    return {};
}

}  // namespace json_detail

}  // namespace brisel::common
