// The typed readers behind read_reply: one frame per open JSON object or array, each writing
// into the record it fills, so that a reply is checked while it streams through the parser.
#pragma once

#include <fmt/format.h>

#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/schemas.h"

namespace recorder_cloud::wire {

// Checks a streamed JSON reply against record schemas and fills the records directly, without
// building a tree. Scalars and opening brackets go to a frame, which passes them to Value<T> for
// the C++ type of the field or element concerned. For a nested record or list, Value<T> pushes
// another frame that refers to the member to fill. Each step returns false on failure, after
// leaving its message in the shared Reader.
struct Scalar {
    enum class Kind { Null, Bool, Int, Uint, Float, String };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    // A view, so a reader that wants to keep the text has to copy it.
    std::string_view text;  // the string's value, or a float's token as written
};

class Reader;

// One open bracket's worth of state. Each call returns false to stop the read, except
// nested_close, where false means that the bracket closes this frame.
class Frame {
  public:
    virtual ~Frame() = default;
    // Does nothing by default, as lists, positional records and skipped values have no use for
    // keys.
    virtual bool key(Reader&, const std::string&) { return true; }
    virtual bool scalar(Reader&, const Scalar&) = 0;
    // Either pushes a frame for the new container, as most do, or keeps track of it inside this
    // one, as SkipFrame does.
    virtual bool open(Reader&, bool object) = 0;
    // True when the closing bracket belongs to a value inside this frame.
    virtual bool nested_close() { return false; }
    virtual bool close(Reader&) = 0;
};

class Reader {
  public:
    // The first message wins, so a later failure cannot hide the cause. It returns false so that
    // callers can fail and return in one statement.
    bool fail(std::string message) {
        if (error.empty()) error = std::move(message);
        return false;
    }
    // May be called from a frame already on the stack: the vector can reallocate, but the frames
    // are held by pointer and do not move.
    void push(std::unique_ptr<Frame> frame) { stack.push_back(std::move(frame)); }

    std::vector<std::unique_ptr<Frame>> stack;
    std::string error;
};

std::string unexpected(const Scalar& s);
inline std::string unexpected_container(bool object) {
    return object ? "map" : "sequence";
}
inline bool invalid_type(Reader& r, const std::string& got, std::string_view expected) {
    return r.fail(fmt::format("invalid type: {}, expected {}", got, expected));
}

// Chosen at compile time by the member's type. Scalars, optionals and lists have specializations;
// any other type falls to the general definition at the end, which needs a Schema for it.
template <class T>
struct Value;

// Values that can only be scalars.
template <class T>
struct ScalarValue {
    // Rejects any object or array, taking the wording from the derived Value's expected().
    static bool open(Reader& r, bool object, T&) {
        return invalid_type(r, unexpected_container(object), Value<T>::expected());
    }
};

template <>
struct Value<std::string> : ScalarValue<std::string> {
    static std::string_view expected() { return "a string"; }
    static bool scalar(Reader& r, const Scalar& s, std::string& out) {
        // Null is refused here like any other kind; only an optional member accepts it.
        if (s.kind != Scalar::Kind::String) return invalid_type(r, unexpected(s), expected());
        out.assign(s.text);
        return true;
    }
};

template <>
struct Value<bool> : ScalarValue<bool> {
    static std::string_view expected() { return "a boolean"; }
    static bool scalar(Reader& r, const Scalar& s, bool& out) {
        if (s.kind != Scalar::Kind::Bool) return invalid_type(r, unexpected(s), expected());
        out = s.boolean;
        return true;
    }
};

template <>
struct Value<double> : ScalarValue<double> {
    static std::string_view expected() { return "f64"; }
    static bool scalar(Reader& r, const Scalar& s, double& out) {
        switch (s.kind) {
            // JSON may write a whole number without a fraction, so 3 fills a double as well as
            // 3.0. Integers beyond 2^53 may be rounded.
            case Scalar::Kind::Int:
                out = static_cast<double>(s.integer);
                return true;
            case Scalar::Kind::Uint:
                out = static_cast<double>(s.unsigned_integer);
                return true;
            case Scalar::Kind::Float:
                out = s.floating;
                return true;
            default:
                return invalid_type(r, unexpected(s), expected());
        }
    }
};

// A float token without fraction or exponent is an integer too large for 64 bits.
bool is_integer_token(std::string_view token);

// Separates two errors: a whole number that does not fit gives "invalid value", anything that is
// not a whole number gives "invalid type".
template <class I>
struct IntegerValue : ScalarValue<I> {
    static bool scalar(Reader& r, const Scalar& s, I& out) {
        auto out_of_range = [&](const std::string& written) {
            return r.fail(fmt::format("invalid value: integer `{}`, expected {}", written,
                                      Value<I>::expected()));
        };
        switch (s.kind) {
            case Scalar::Kind::Int:
                // std::in_range compares across signedness without wrapping, so -1 is refused for
                // a u32 instead of turning into 4294967295.
                if (!std::in_range<I>(s.integer)) return out_of_range(std::to_string(s.integer));
                out = static_cast<I>(s.integer);
                return true;
            case Scalar::Kind::Uint:
                if (!std::in_range<I>(s.unsigned_integer))
                    return out_of_range(std::to_string(s.unsigned_integer));
                out = static_cast<I>(s.unsigned_integer);
                return true;
            case Scalar::Kind::Float:
                // The number 18446744073709551616, one past the u64 range, is reported as out of
                // range, whereas 1.5 and 1e3 are reported as the wrong type.
                if (is_integer_token(s.text)) return out_of_range(std::string(s.text));
                return invalid_type(r, unexpected(s), Value<I>::expected());
            default:
                return invalid_type(r, unexpected(s), Value<I>::expected());
        }
    }
};

template <>
struct Value<std::uint32_t> : IntegerValue<std::uint32_t> {
    static std::string_view expected() { return "u32"; }
};
template <>
struct Value<std::int32_t> : IntegerValue<std::int32_t> {
    static std::string_view expected() { return "i32"; }
};
template <>
struct Value<std::int64_t> : IntegerValue<std::int64_t> {
    static std::string_view expected() { return "i64"; }
};
template <>
struct Value<std::uint64_t> : IntegerValue<std::uint64_t> {
    static std::string_view expected() { return "u64"; }
};

// Status words: one of a fixed list, no fallback.
template <class E, std::size_t N>
bool read_word(Reader& r, const Scalar& s, E& out,
               const std::pair<std::string_view, E> (&words)[N]) {
    // The list of accepted words comes from the same table as the matching, so a new entry shows
    // up in the error text by itself.
    std::string expected = "one of ";
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) expected += ", ";
        expected += fmt::format("`{}`", words[i].first);
    }
    if (s.kind != Scalar::Kind::String) return invalid_type(r, unexpected(s), expected);
    for (const auto& [word, value] : words) {
        // The match is exact, case included: "Lobby" is not "lobby".
        if (s.text == word) {
            out = value;
            return true;
        }
    }
    return r.fail(fmt::format("unknown variant `{}`, expected {}", s.text, expected));
}

template <>
struct Value<CaptureSessionState> : ScalarValue<CaptureSessionState> {
    // Used only when an object or array stands in the status's place; for a wrong scalar,
    // read_word lists the words instead.
    static std::string_view expected() { return "a session status"; }
    static bool scalar(Reader& r, const Scalar& s, CaptureSessionState& out) {
        static const std::pair<std::string_view, CaptureSessionState> words[] = {
            {"lobby", CaptureSessionState::Lobby},
            {"recording", CaptureSessionState::Recording},
            {"stopped", CaptureSessionState::Stopped},
            {"closed", CaptureSessionState::Closed}};
        return read_word(r, s, out, words);
    }
};

template <>
struct Value<UploadState> : ScalarValue<UploadState> {
    static std::string_view expected() { return "an upload status"; }
    static bool scalar(Reader& r, const Scalar& s, UploadState& out) {
        static const std::pair<std::string_view, UploadState> words[] = {
            {"pending", UploadState::Pending},
            {"uploading", UploadState::Uploading},
            {"uploaded", UploadState::Uploaded},
            {"failed", UploadState::Failed}};
        return read_word(r, s, out, words);
    }
};

template <class T>
struct Value<std::optional<T>> {
    static bool scalar(Reader& r, const Scalar& s, std::optional<T>& out) {
        if (s.kind == Scalar::Kind::Null) {
            out.reset();
            return true;
        }
        // The inner value is created first and filled in place. If reading it fails, the optional
        // is left engaged, so a record from a failed read must not be used.
        return Value<T>::scalar(r, s, out.emplace());
    }
    static bool open(Reader& r, bool object, std::optional<T>& out) {
        // The pushed frame keeps a reference to the value inside the optional, which therefore
        // must not be reset or moved until that frame closes.
        return Value<T>::open(r, object, out.emplace());
    }
};

// A value of a key the record does not define, skipped whole. Nesting is counted rather than
// stacked, so that a deep unknown value costs nothing.
class SkipFrame final : public Frame {
  public:
    bool scalar(Reader&, const Scalar&) override { return true; }
    // The value's own opening bracket created this frame and is not counted. For [1,[2]] the inner
    // bracket raises the depth to 1, its close brings it back to 0, and the next close finds 0 and
    // ends the frame.
    bool open(Reader&, bool) override {
        ++depth_;
        return true;
    }
    bool nested_close() override {
        if (depth_ == 0) return false;
        --depth_;
        return true;
    }
    bool close(Reader&) override { return true; }

  private:
    std::size_t depth_ = 0;
};

// Appends one element per value and lets Value<T> fill it in place. Elements already in the vector
// are kept.
template <class T>
class ListFrame final : public Frame {
  public:
    explicit ListFrame(std::vector<T>& out) : out_(out) {}
    bool scalar(Reader& r, const Scalar& s) override {
        return Value<T>::scalar(r, s, out_.emplace_back());
    }
    bool open(Reader& r, bool object) override {
        // A nested frame refers to this new element. The reference holds because nothing is
        // appended to this vector until that frame has closed; growing it earlier could move the
        // element.
        return Value<T>::open(r, object, out_.emplace_back());
    }
    bool close(Reader&) override { return true; }

  private:
    std::vector<T>& out_;
};

template <class T>
struct Value<std::vector<T>> {
    // Null is refused too, so a list that may be null needs an optional around it.
    static bool scalar(Reader& r, const Scalar& s, std::vector<T>&) {
        return invalid_type(r, unexpected(s), "a sequence");
    }
    static bool open(Reader& r, bool object, std::vector<T>& out) {
        if (object) return invalid_type(r, unexpected_container(true), "a sequence");
        r.push(std::make_unique<ListFrame<T>>(out));
        return true;
    }
};

template <class R>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(Schema<R>::fields)>;

// Calls f with field number `index` of R's schema.
template <class R, class F>
bool with_field(std::size_t index, F&& f) {
    // Stays false when index is out of range, in which case f is never called.
    bool result = false;
    // Turns a run-time index into a field of its own type. The value returned by visit means
    // "found", not "succeeded": it stops the fold at the match, while f's answer travels through
    // result.
    auto visit = [&](const auto& field, std::size_t i) {
        if (i != index) return false;
        result = f(field);
        return true;
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (visit(std::get<I>(Schema<R>::fields), I) || ...);
    }
    (std::make_index_sequence<kFieldCount<R>>{});
    return result;
}

template <class R>
int field_index(std::string_view key) {
    // -1 marks a key the schema does not have, and ObjectFrame takes it as the order to skip the
    // value.
    int found = -1;
    for (std::size_t i = 0; i < kFieldCount<R>; ++i) {
        with_field<R>(i, [&](const auto& field) {
            if (field.key == key) found = static_cast<int>(i);
            // The answer is of no use here; the lambda returns a bool only because with_field
            // stores one.
            return true;
        });
    }
    return found;
}

template <class R>
Presence field_presence(std::size_t index) {
    Presence p = Presence::Required;
    with_field<R>(index, [&](const auto& field) {
        p = field.presence;
        return true;
    });
    return p;
}

template <class R>
std::string positional_description() {
    constexpr std::size_t n = kFieldCount<R>;
    return fmt::format("struct {} with {} element{}", Schema<R>::name, n, n == 1 ? "" : "s");
}

template <class R>
bool read_field_scalar(Reader& r, const Scalar& s, R& out, std::size_t index) {
    // The field's declared type picks the reader and its member pointer picks the target, so
    // adding a field to the schema is enough to have it read.
    return with_field<R>(index, [&](const auto& field) {
        using T = typename std::decay_t<decltype(field)>::type;
        return Value<T>::scalar(r, s, out.*field.member);
    });
}

template <class R>
bool read_field_open(Reader& r, bool object, R& out, std::size_t index) {
    // For containers, success means only that a frame was pushed; the content is checked as it
    // arrives.
    return with_field<R>(index, [&](const auto& field) {
        using T = typename std::decay_t<decltype(field)>::type;
        return Value<T>::open(r, object, out.*field.member);
    });
}

// Reads a record written as a JSON object. The key call stores the field's index, and the value
// that follows uses it, so each value must be preceded by its key. The record must outlive the
// frame, which holds only a reference.
template <class R>
class ObjectFrame final : public Frame {
  public:
    explicit ObjectFrame(R& out) : out_(out) {}

    bool key(Reader& r, const std::string& key) override {
        pending_ = field_index<R>(key);
        if (pending_ < 0) return true;
        // Only known keys are checked for repeats; an unknown key may occur any number of times.
        if (seen_[pending_]) return r.fail(fmt::format("duplicate field `{}`", key));
        // Marked at the key, before the value is read, so the mark says that the field occurred,
        // not that it was valid.
        seen_[pending_] = true;
        return true;
    }
    bool scalar(Reader& r, const Scalar& s) override {
        if (pending_ < 0) return true;
        return read_field_scalar(r, s, out_, pending_);
    }
    bool open(Reader& r, bool object) override {
        if (pending_ < 0) {
            // An unknown container needs a frame of its own, or its inner keys would be matched
            // against this record's fields.
            r.push(std::make_unique<SkipFrame>());
            return true;
        }
        return read_field_open(r, object, out_, pending_);
    }
    bool close(Reader& r) override {
        for (std::size_t i = 0; i < kFieldCount<R>; ++i) {
            // The first missing required field in schema order is reported. Other missing fields
            // pass and their members keep the value they already had.
            if (seen_[i] || field_presence<R>(i) != Presence::Required) continue;
            return with_field<R>(i, [&](const auto& field) {
                return r.fail(fmt::format("missing field `{}`", field.key));
            });
        }
        return true;
    }

  private:
    R& out_;
    std::bitset<kFieldCount<R>> seen_;
    int pending_ = -1;
};

// Reads a record written as a JSON array, where the position takes the place of the key: the first
// value goes to the schema's first field, and so on. Reordering a schema therefore changes what
// such an array means.
template <class R>
class PositionalFrame final : public Frame {
  public:
    explicit PositionalFrame(R& out) : out_(out) {}

    bool scalar(Reader& r, const Scalar& s) override {
        if (!room(r)) return false;
        // The position advances even for a value that fails, which does no harm as the failure
        // ends the read.
        return read_field_scalar(r, s, out_, next_++);
    }
    bool open(Reader& r, bool object) override {
        if (!room(r)) return false;
        return read_field_open(r, object, out_, next_++);
    }
    bool close(Reader& r) override {
        for (std::size_t i = next_; i < kFieldCount<R>; ++i) {
            // Stricter than the object form: a field left off the end must be Defaulted, and
            // merely not being Required is not enough. With three fields, none of them Defaulted,
            // an array of one value reports "invalid length 1".
            if (field_presence<R>(i) != Presence::Defaulted) return wrong_length(r, next_);
        }
        return true;
    }

  private:
    // Fails at the first surplus value, without waiting for the end. With three fields, the fourth
    // value reports length 4, however many follow.
    bool room(Reader& r) { return next_ < kFieldCount<R> || wrong_length(r, next_ + 1); }
    static bool wrong_length(Reader& r, std::size_t length) {
        return r.fail(
            fmt::format("invalid length {}, expected {}", length, positional_description<R>()));
    }

    R& out_;
    std::size_t next_ = 0;
};

// The general case, for records. Nesting comes from here: a record field inside a record pushes
// its own frame through read_field_open, to any depth the schemas allow.
template <class R>
struct Value {
    static bool scalar(Reader& r, const Scalar& s, R&) {
        return invalid_type(r, unexpected(s), fmt::format("struct {}", Schema<R>::name));
    }
    static bool open(Reader& r, bool object, R& out) {
        // Both written forms are accepted for every record, and the opening bracket decides which
        // frame checks the content.
        if (object)
            r.push(std::make_unique<ObjectFrame<R>>(out));
        else
            r.push(std::make_unique<PositionalFrame<R>>(out));
        return true;
    }
};

}  // namespace recorder_cloud::wire
