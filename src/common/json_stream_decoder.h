// Strict decoding of a record straight from its JSON text while the text is read, keeping only chosen
// parts of the record.
//
// decodeJsonStream<T>(read, kept) has the outcome of decodeJsonText<T> (json_codec.h) on the whole
// text: it fails exactly when that fails, with the same error (a text that is not valid UTF-8, nests
// too deep or is not one JSON value; otherwise the first bad key in table order, at any depth), and
// every value is checked under the same rules. Of a value that decodes, only the parts that `kept`
// names are stored; every other member stays as the record's default. The text is read piece by
// piece and no tree of it is built: memory grows with what is kept and with the nesting depth, never
// with the text.
//
// Members may be of every type the codec decodes except `Json`, `AnyEncodable` and maps. A type whose
// decoding reads nothing of a value (a placeholder that accepts any value) says so with a function
// `jsonIgnoresContent(std::type_identity<T>)` found by argument-dependent lookup: an array or object
// given to it is judged by its decodeValue given an empty one, and its content is only parsed.
//
// Nothing here throws. Decoding is pure apart from the reader and may run on any thread.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json_codec.h"

namespace brisel::common {

// Hands out the next bytes of a text: fills `buffer` with up to its size and returns how many; 0 once
// the text has ended. A reader that fails ends the text there; its owner knows why.
using JsonTextReader = std::function<std::size_t(std::span<char> buffer)>;

// A reader of `text`, which must outlive it.
JsonTextReader readerOf(std::string_view text);

// The parts of a decoded value that are stored: all of it, or some members of it (each with the parts
// of it that are stored). The parts of an array are those of each of its elements.
class JsonKeptParts {
  public:
    // Everything.
    static const JsonKeptParts& all();
    // The members that `paths` name: their keys joined by dots, where a key below an array names that
    // member of each of its elements ("models.id"). A path keeps all of the value that it ends at.
    static JsonKeptParts only(std::initializer_list<std::string_view> paths);

    // The parts kept of the member `key` of a kept record; nullptr when nothing of it is kept.
    const JsonKeptParts* member(std::string_view key) const;

  private:
    void add(std::string_view path);

    std::string key;  // of the member these are the parts of; empty at the top
    bool whole = false;
    std::vector<JsonKeptParts> members;
};

// Decodes a `T` from the text that `read` hands out, under the rules and with the outcome of
// decodeJsonText<T>, storing only `kept` of it.
template <class T>
JsonResult<T> decodeJsonStream(const JsonTextReader& read, const JsonKeptParts& kept);

// ---------------------------------------------------------------------------------------------------
// Implementation.

namespace json_detail {

enum class JsonContainer { array, object };

// An empty array or object.
const Json& emptyContainer(JsonContainer container);

// One array or object of the text that is open, with what decodes the values inside it.
class OpenValue {
  public:
    virtual ~OpenValue() = default;
    // The key of the next member (objects only); it may be taken.
    virtual void key(std::string& key) = 0;
    // The next value inside is null, a boolean, a number or a string.
    virtual void scalar(const Json& value) = 0;
    // The next value inside is an array or object: what decodes it.
    virtual std::unique_ptr<OpenValue> open(JsonContainer container) = 0;
    // The value that the last open() began has ended with `status`.
    virtual void closed(JsonStatus status) = 0;
    // This array or object has ended: the outcome of its value.
    virtual JsonStatus close() = 0;
};

// Reads the whole text through `read` and hands its values to `root`: the top value, and through what
// it opens, all inside it. The error of the text itself, as parseJson gives it, when the text is not
// valid UTF-8, nests deeper than kMaxJsonDepth or is not one JSON value; what `root` was given is
// then to be dropped.
JsonStatus streamJsonText(const JsonTextReader& read, OpenValue& root);

// A value whose content is parsed only, ending with the outcome it was made with.
class SkippedValue final : public OpenValue {
  public:
    explicit SkippedValue(JsonStatus outcome = {}) : status(std::move(outcome)) {}
    void key(std::string& /*key*/) override {}
    void scalar(const Json& /*value*/) override {}
    std::unique_ptr<OpenValue> open(JsonContainer /*container*/) override {
        return std::make_unique<SkippedValue>();
    }
    void closed(JsonStatus /*status*/) override {}
    JsonStatus close() override { return std::move(status); }

  private:
    JsonStatus status;
};

template <class T>
concept IgnoresContent = requires {
    jsonIgnoresContent(std::type_identity<T>{});
};

template <class T>
concept ScalarMember = std::same_as<T, bool> || std::same_as<T, std::string> || std::integral<T> ||
    std::floating_point<T> || RawValueEnum<T>;

// Decodes the scalar `value` into `*out`; only checks it when `out` is null.
template <class T>
JsonStatus decodeScalar(const Json& value, T* out) {
    if (out != nullptr) {
        return decodeValue(value, *out);
    }
    T checked{};
    return decodeValue(value, checked);
}

template <class T>
std::unique_ptr<OpenValue> openValue(JsonContainer container, T* out, const JsonKeptParts* kept);

template <class Field>
struct FieldMemberOf;
template <class Record, class Member>
struct FieldMemberOf<JsonField<Record, Member>> {
    using type = Member;
};
// The member type of a field descriptor.
template <class Field>
using FieldMember = typename FieldMemberOf<Field>::type;

// An array decoded into a vector of `T`; with no vector, its elements are checked only.
template <class T>
class ArrayValue final : public OpenValue {
  public:
    ArrayValue(std::vector<T>* values, const JsonKeptParts* keptParts) : out(values), kept(keptParts) {}

    void key(std::string& /*key*/) override {}
    void scalar(const Json& value) override {
        if (status) {
            elementEnded(decodeScalar(value, nextElement()));
        }
    }
    std::unique_ptr<OpenValue> open(JsonContainer container) override {
        if (!status) {
            return std::make_unique<SkippedValue>();
        }
        return openValue<T>(container, nextElement(), kept);
    }
    void closed(JsonStatus element) override {
        if (status) {
            elementEnded(std::move(element));
        }
    }
    JsonStatus close() override { return std::move(status); }

  private:
    T* nextElement() { return out == nullptr ? nullptr : &out->emplace_back(); }
    // After the first element that fails, the rest is parsed only.
    void elementEnded(JsonStatus element) {
        if (!element) {
            prefixIndex(element.error(), index);
            status = std::move(element);
        }
        ++index;
    }

    std::vector<T>* out;
    const JsonKeptParts* kept;
    std::size_t index = 0;
    JsonStatus status;
};

// An object decoded into a `Record` by its field table; with no record, its members are checked only.
// Members come in any order and may repeat (the last one counts, as in a parsed tree); the outcome is
// judged at the end, in table order.
template <JsonRecord Record>
class ObjectValue final : public OpenValue {
  public:
    ObjectValue(Record* record, const JsonKeptParts* keptParts) : out(record), kept(keptParts) {}

    void key(std::string& name) override {
        current = indexOf(name);
        if (current == kCount) {
            return;
        }
        currentKept = kept == nullptr ? nullptr : kept->member(name);
        if (presence[current] != Presence::missing) {
            forget(current);
        }
    }
    void scalar(const Json& value) override {
        if (current == kCount) {
            return;
        }
        if (value.is_null()) {
            presence[current] = Presence::null;
            return;
        }
        presence[current] = Presence::given;
        withField(current,
                  [&](const auto& field) { fieldEnded(decodeScalar(value, target(field)), field.key); });
    }
    std::unique_ptr<OpenValue> open(JsonContainer container) override {
        if (current == kCount) {
            return std::make_unique<SkippedValue>();
        }
        presence[current] = Presence::given;
        std::unique_ptr<OpenValue> opened;
        withField(current, [&](const auto& field) {
            using Member = FieldMember<std::remove_cvref_t<decltype(field)>>;
            opened = openValue<Member>(container, target(field), currentKept);
        });
        return opened;
    }
    void closed(JsonStatus status) override {
        if (current != kCount) {
            withField(current, [&](const auto& field) { fieldEnded(std::move(status), field.key); });
        }
    }
    JsonStatus close() override {
        JsonStatus status;
        for (std::size_t index = 0; index < kCount && status; ++index) {
            withField(index, [&](const auto& field) { status = outcomeOf(index, field); });
        }
        return status;
    }

  private:
    static constexpr auto kFields = jsonFields(std::type_identity<Record>{});
    static constexpr std::size_t kCount = std::tuple_size_v<decltype(kFields)>;
    enum class Presence : unsigned char { missing, null, given };

    // Calls `visit` with the field descriptor at `index` of the table.
    template <class Visit>
    static void withField(std::size_t index, Visit&& visit) {
        [&]<std::size_t... Index>(std::index_sequence<Index...>) {
            static_cast<void>(((Index == index ? (visit(std::get<Index>(kFields)), true) : false) || ...));
        }
        (std::make_index_sequence<kCount>{});
    }

    // The position of `key` in the table; kCount for a key that the table does not list.
    static std::size_t indexOf(std::string_view key) {
        std::size_t found = kCount;
        [&]<std::size_t... Index>(std::index_sequence<Index...>) {
            static_cast<void>(((std::get<Index>(kFields).key == key ? (found = Index, true) : false) || ...));
        }
        (std::make_index_sequence<kCount>{});
        return found;
    }

    // Where the current member's value goes: its member of the record when kept, none otherwise.
    template <class Field>
    FieldMember<Field>* target(const Field& field) {
        return currentKept == nullptr ? nullptr : &(out->*field.member);
    }

    // Drops what an earlier member of the same key gave.
    void forget(std::size_t index) {
        presence[index] = Presence::missing;
        std::erase_if(failures, [&](const auto& failure) { return failure.first == index; });
        if (currentKept != nullptr) {
            withField(index, [&](const auto& field) {
                using Member = FieldMember<std::remove_cvref_t<decltype(field)>>;
                out->*field.member = Member{};
            });
        }
    }

    void fieldEnded(JsonStatus status, std::string_view key) {
        if (!status) {
            prefixKey(status.error(), key);
            failures.emplace_back(current, std::move(status.error()));
        }
    }

    // The outcome of the member at `index` once the object has ended, as decodeField judges it.
    template <class Field>
    JsonStatus outcomeOf(std::size_t index, const Field& field) const {
        using Member = FieldMember<std::remove_cvref_t<decltype(field)>>;
        if (presence[index] != Presence::given) {
            if constexpr (IsOptional<Member>::value) {
                return {};
            } else {
                return tl::unexpected(requiredKeyAbsent<Member>(
                    field.key,
                    presence[index] == Presence::missing ? AbsentValue::missing : AbsentValue::null));
            }
        }
        for (const auto& [failed, error] : failures) {
            if (failed == index) {
                return tl::unexpected(error);
            }
        }
        return {};
    }

    Record* out;
    const JsonKeptParts* kept;
    std::size_t current = kCount;
    const JsonKeptParts* currentKept = nullptr;
    std::array<Presence, kCount> presence{};
    std::vector<std::pair<std::size_t, JsonError>> failures;  // by position in the table, key included
};

template <class T>
std::unique_ptr<OpenValue> openValue(JsonContainer container, T* out, const JsonKeptParts* kept) {
    if constexpr (IsOptional<T>::value) {
        using Inner = typename T::value_type;
        return openValue<Inner>(container, out == nullptr ? nullptr : &out->emplace(), kept);
    } else if constexpr (IsVector<T>::value) {
        if (container == JsonContainer::array) {
            return std::make_unique<ArrayValue<typename T::value_type>>(out, kept);
        }
        return std::make_unique<SkippedValue>(decodeScalar(emptyContainer(container), out));
    } else if constexpr (JsonRecord<T>) {
        if (container == JsonContainer::object) {
            return std::make_unique<ObjectValue<T>>(out, kept);
        }
        return std::make_unique<SkippedValue>(decodeScalar(emptyContainer(container), out));
    } else {
        static_assert(ScalarMember<T> || IgnoresContent<T>,
                      "a member type that is not decoded from a stream");
        return std::make_unique<SkippedValue>(decodeScalar(emptyContainer(container), out));
    }
}

// The top value of the text, decoded into `value`.
template <class T>
class TopValue final : public OpenValue {
  public:
    explicit TopValue(const JsonKeptParts& keptParts) : kept(&keptParts) {}

    void key(std::string& /*key*/) override {}
    void scalar(const Json& json) override { status = decodeScalar(json, &value); }
    std::unique_ptr<OpenValue> open(JsonContainer container) override {
        return openValue<T>(container, &value, kept);
    }
    void closed(JsonStatus outcome) override { status = std::move(outcome); }
    JsonStatus close() override { return std::move(status); }

    T value{};

  private:
    const JsonKeptParts* kept;
    JsonStatus status;
};

}  // namespace json_detail

template <class T>
JsonResult<T> decodeJsonStream(const JsonTextReader& read, const JsonKeptParts& kept) {
    json_detail::TopValue<T> top(kept);
    if (JsonStatus text = json_detail::streamJsonText(read, top); !text) {
        return tl::unexpected(std::move(text.error()));
    }
    if (JsonStatus status = top.close(); !status) {
        return tl::unexpected(std::move(status.error()));
    }
    return std::move(top.value);
}

}  // namespace brisel::common
