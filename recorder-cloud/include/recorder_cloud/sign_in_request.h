// Reading the browser's redirect to the sign-in listener: the target of a request line, the
// query pairs after "/callback?", and the authorize address as it may appear in a log.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace recorder_cloud {

// (key, value) in the order of the query; keys are kept as sent, values are decoded.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// "+" is a space; "%" and two characters that read as a hexadecimal number (a "+" sign may
// lead a single digit) is that byte; any other "%" stays. Invalid UTF-8 becomes U+FFFD.
std::string decode_query_value(std::string_view raw);

// Pieces between "&" without any "=" are skipped.
QueryPairs parse_query_pairs(std::string_view query);

// The value of the first pair with this key.
const std::string* first_value(const QueryPairs& pairs, std::string_view key);

// The second run of non-blank characters (Unicode white space) of a request line.
std::optional<std::string_view> request_target(std::string_view line);

// The address as displayed (url_for_display), the values of "state" and "code_challenge"
// masked.
std::string url_for_log(std::string_view url);

}  // namespace recorder_cloud
