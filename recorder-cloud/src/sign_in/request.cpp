// Request-line and query parsing for the sign-in listener.
#include "recorder_cloud/sign_in_request.h"

#include "recorder_cloud/url_display.h"
#include "recorder_support/text.h"

namespace recorder_cloud {
namespace {

// Takes apart the request line the browser sends to the listener and prepares URLs for the log.
// request_target cuts the target out of the line, parse_query_pairs splits its query and decodes
// the values, and first_value looks one up. Malformed input is kept as it is or skipped, not
// reported as an error.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two characters read as a hexadecimal byte, the way an unsigned number parser reads them:
// "+7" is accepted as 7, a "-" sign is not.
int hex_byte(char a, char b) {
    int low = hex_digit(b);
    if (low < 0) return -1;
    if (a == '+') return low;
    int high = hex_digit(a);
    if (high < 0) return -1;
    return high * 16 + low;
}

}  // namespace

// "a%20b+c" becomes "a b c". A "%" without two valid digits after it, as in "5%" or "%zz", stays
// literal.
std::string decode_query_value(std::string_view raw) {
    std::string bytes;
    bytes.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < raw.size() && hex_byte(raw[i + 1], raw[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_byte(raw[i + 1], raw[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // UTF-8 is checked only after all escapes are decoded, because one character can span several:
    // "é" arrives as "%C3%A9".
    return recorder_support::utf8_lossy(bytes);
}

// "a=1&b&c=x=y" gives (a, 1) and (c, x=y): a piece without "=" is dropped and only the first "="
// splits. Keys are not decoded.
QueryPairs parse_query_pairs(std::string_view query) {
    QueryPairs pairs;
    std::size_t start = 0;
    for (;;) {
        std::size_t amp = query.find('&', start);
        std::string_view piece = query.substr(
            start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        std::size_t eq = piece.find('=');
        if (eq != std::string_view::npos)
            pairs.emplace_back(std::string(piece.substr(0, eq)),
                               decode_query_value(piece.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return pairs;
}

// The first of several equal keys wins. The pointer leads into `pairs` and is valid only while
// that is alive and unchanged.
const std::string* first_value(const QueryPairs& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return &v;
    return nullptr;
}

// Returns the second word: "/callback?code=x" for "GET /callback?code=x HTTP/1.1". The view points
// into `line`, which must outlive it; a line with fewer than two words gives nothing.
std::optional<std::string_view> request_target(std::string_view line) {
    int run = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t start = i;
        char32_t c = recorder_support::next_code_point(line, i);
        if (recorder_support::is_unicode_white_space(c)) continue;
        std::size_t end = i;
        while (end < line.size()) {
            // Reads ahead on a copy so that `end` stays before the white space that closes the
            // word.
            std::size_t next = end;
            if (recorder_support::is_unicode_white_space(
                    recorder_support::next_code_point(line, next)))
                break;
            end = next;
        }
        if (++run == 2) return line.substr(start, end - start);
        i = end;
    }
    return std::nullopt;
}

std::string url_for_log(std::string_view address) {
    const std::string shown = url_for_display(address);
    const std::string_view url = shown;
    std::size_t question = url.find('?');
    if (question == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, question + 1));
    std::string_view query = url.substr(question + 1);
    std::size_t start = 0;
    for (;;) {
        std::size_t amp = query.find('&', start);
        std::string_view piece = query.substr(
            start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        std::string_view key = piece.substr(0, piece.find('='));
        // The size test means the piece has an "=". So "port=1&state=abc" is logged as
        // "port=1&state=…", while a bare "state" has no value to hide and is kept.
        if (key.size() < piece.size() && (key == "state" || key == "code_challenge")) {
            out.append(key);
            out.append("=…");
        } else {
            out.append(piece);
        }
        if (amp == std::string_view::npos) break;
        out += '&';
        start = amp + 1;
    }
    return out;
}

}  // namespace recorder_cloud
