// Drives nlohmann-json's SAX parser over a reply body and feeds the typed frames; adds the line
// and column at which reading stopped to every failure.
#include "recorder_cloud/wire_reader.h"

#include <fmt/format.h>

#include <iterator>
#include <nlohmann/json.hpp>

#include "wire/frames.h"

namespace recorder_cloud {
namespace wire {

// Reads a reply body straight into a typed record, without building a JSON tree. read_reply puts a
// RootFrame at the bottom of the reader's stack and runs the SAX parser; SaxHandler turns each
// event into a call on the top frame, and a false return stops the parse. Failures come from two
// sources, a frame's text in reader.error or the parser's own in syntax_error, and read_reply
// picks one and adds the place. The byte count behind that place is shared by the iterators given
// to the parser.
std::string unexpected(const Scalar& s) {
    switch (s.kind) {
        case Scalar::Kind::Null:
            return "null";
        case Scalar::Kind::Bool:
            return fmt::format("boolean `{}`", s.boolean);
        case Scalar::Kind::Int:
            return fmt::format("integer `{}`", s.integer);
        case Scalar::Kind::Uint:
            return fmt::format("integer `{}`", s.unsigned_integer);
        case Scalar::Kind::Float:
            return fmt::format("floating point `{}`", s.text);
        case Scalar::Kind::String:
            return fmt::format("string {:?}", std::string(s.text));
    }
    return "value";
}

bool is_integer_token(std::string_view token) {
    return token.find_first_of(".eE") == std::string_view::npos;
}

namespace {

// The top-level value.
template <class T>
class RootFrame final : public Frame {
  public:
    explicit RootFrame(T& out) : out_(out) {}
    bool scalar(Reader& r, const Scalar& s) override { return Value<T>::scalar(r, s, out_); }
    bool open(Reader& r, bool object) override { return Value<T>::open(r, object, out_); }
    // SaxHandler pops a frame after its close, and complete() needs this one to remain, so the end
    // of a top-level object or array has to reach a frame above it.
    bool close(Reader&) override { return false; }

  private:
    // Refers to the local result in read_reply, which must outlive the frame.
    T& out_;
};

// Counts the bytes the parser has taken, to place a failure.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The parser takes its iterators by value, so the count lives outside them: a count held
    // inside would be lost with the parser's copy.
    CountingIterator(const char* p, std::size_t* consumed) : p_(p), consumed_(consumed) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        ++p_;
        ++*consumed_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    // The position alone decides equality; the shared count plays no part in finding the end.
    bool operator==(const CountingIterator& other) const { return p_ == other.p_; }

  private:
    const char* p_;
    std::size_t* consumed_;
};

class SaxHandler {
  public:
    using json = nlohmann::json;

    explicit SaxHandler(Reader& reader) : r_(reader) {}

    // Relies on a default-constructed Scalar having the kind Null.
    bool null() { return scalar({}); }
    bool boolean(bool v) {
        Scalar s;
        s.kind = Scalar::Kind::Bool;
        s.boolean = v;
        return scalar(s);
    }
    bool number_integer(json::number_integer_t v) {
        Scalar s;
        s.kind = Scalar::Kind::Int;
        s.integer = v;
        return scalar(s);
    }
    bool number_unsigned(json::number_unsigned_t v) {
        Scalar s;
        s.kind = Scalar::Kind::Uint;
        s.unsigned_integer = v;
        return scalar(s);
    }
    bool number_float(json::number_float_t v, const json::string_t& token) {
        Scalar s;
        s.kind = Scalar::Kind::Float;
        s.floating = v;
        s.text = token;
        return scalar(s);
    }
    bool string(json::string_t& v) {
        Scalar s;
        s.kind = Scalar::Kind::String;
        s.text = v;
        return scalar(s);
    }
    // JSON text has no binary values; the method is here because the SAX interface requires it.
    bool binary(json::binary_t&) { return r_.fail("unexpected binary value"); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool key(json::string_t& k) { return r_.stack.back()->key(r_, k); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Keeps the parser's position and text for read_reply, which words the final message. A
    // frame's failure does not come through here, so syntax_error stays empty then.
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& ex) {
        syntax_error_position = position;
        syntax_error = ex.what();
        return false;
    }

    // The top-level value has been read whole.
    bool complete() const { return seen_root_ && r_.stack.size() == 1; }

    std::size_t syntax_error_position = 0;
    std::string syntax_error;

  private:
    bool scalar(const Scalar& s) {
        // The stack holds one frame before the parse as well as after it, so this flag is what
        // tells an unread body from a finished one in complete().
        seen_root_ = true;
        return r_.stack.back()->scalar(r_, s);
    }
    bool open(bool object) {
        seen_root_ = true;
        return r_.stack.back()->open(r_, object);
    }
    bool close() {
        // A true result means the frame has dealt with the end of a container nested within it, so
        // it stays on the stack for what follows.
        if (r_.stack.back()->nested_close()) return true;
        // close must run before pop_back, which destroys the frame. The frame is popped even when
        // close fails.
        bool ok = r_.stack.back()->close(r_);
        r_.stack.pop_back();
        return ok;
    }

    Reader& r_;
    bool seen_root_ = false;
};

std::string place(std::string_view text, std::size_t consumed) {
    // The parser counts the end of input as one more character read, so its position can exceed
    // the body's size.
    consumed = std::min(consumed, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format("at line {} column {}", line, consumed - line_start);
}

// Empty text counts as space too, since nothing other than space is found in it.
bool only_json_space(std::string_view text) {
    return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

// nlohmann's text without its "[json.exception…] " tag and "parse error at line …: " prefix
// (a number too large for a float has the tag alone).
std::string syntax_text(const std::string& what) {
    std::string_view text = what;
    if (text.starts_with("[json.exception.")) {
        auto tag_end = text.find("] ");
        if (tag_end != std::string_view::npos) text.remove_prefix(tag_end + 2);
    }
    if (text.starts_with("parse error")) {
        auto at = text.find(": ");
        if (at != std::string_view::npos) text.remove_prefix(at + 2);
    }
    return std::string(text);
}

}  // namespace
}  // namespace wire

template <class T>
recorder_support::Result<T, std::string> read_reply(std::string_view body) {
    using namespace wire;
    // A body of exactly kMaxReplyBytes is refused as well, before any parsing.
    if (body.size() >= kMaxReplyBytes) {
        return recorder_support::err(
            fmt::format("body too long: {} bytes or more", kMaxReplyBytes));
    }
    // Declared before the reader, so that it is destroyed after the frames that refer to it.
    T out{};
    Reader reader;
    // The handler calls stack.back() on the first event, so the root frame has to be in place
    // before the parse.
    reader.push(std::make_unique<RootFrame<T>>(out));
    SaxHandler handler(reader);
    std::size_t consumed = 0;
    CountingIterator first(body.data(), &consumed);
    CountingIterator last(body.data() + body.size(), &consumed);
    // sax_parse is strict by default: anything but space after the top-level value makes it return
    // false, even though the record has been filled.
    bool ok = nlohmann::json::sax_parse(first, last, &handler);
    if (ok && handler.complete()) return out;

    // A frame's message comes first, as it says what was wrong with the value. The place is how
    // far the parser has read, which may be one byte past a number, because its end shows only at
    // the next byte.
    if (!reader.error.empty())
        return recorder_support::err(reader.error + " " + place(body, consumed));
    std::size_t at = handler.syntax_error.empty() ? consumed : handler.syntax_error_position;
    if (handler.complete()) return recorder_support::err("trailing characters " + place(body, at));
    // An empty or blank body gets its own message in place of the parser's text, placed at the
    // body's end.
    if (only_json_space(body))
        return recorder_support::err("EOF while parsing a value " + place(body, body.size()));
    return recorder_support::err(syntax_text(handler.syntax_error) + " " + place(body, at));
}

// The template's body is in this source file, so a record type read from another one needs its own
// instantiation here, or linking fails.
template recorder_support::Result<UserInfo, std::string> read_reply(std::string_view);
template recorder_support::Result<TokenResponse, std::string> read_reply(std::string_view);
template recorder_support::Result<TimeResponse, std::string> read_reply(std::string_view);
template recorder_support::Result<std::vector<GameSummary>, std::string> read_reply(
    std::string_view);
template recorder_support::Result<CaptureSession, std::string> read_reply(std::string_view);
template recorder_support::Result<UploadUrl, std::string> read_reply(std::string_view);
template recorder_support::Result<GameRef, std::string> read_reply(std::string_view);
template recorder_support::Result<DetectedGame, std::string> read_reply(std::string_view);
template recorder_support::Result<Participant, std::string> read_reply(std::string_view);
template recorder_support::Result<TakeUpload, std::string> read_reply(std::string_view);
template recorder_support::Result<Take, std::string> read_reply(std::string_view);
template recorder_support::Result<ErrorBody, std::string> read_reply(std::string_view);
template recorder_support::Result<BugReportCreated, std::string> read_reply(std::string_view);

}  // namespace recorder_cloud
