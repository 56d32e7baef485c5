// Strict reading of the service's JSON replies into wire records: duplicate keys, wrong
// types, integers out of range and unknown status words fail the whole reply.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "recorder_cloud/wire_records.h"
#include "recorder_support/result.h"

namespace recorder_cloud {

// A reply body of this many bytes or more is refused unread.
inline constexpr std::size_t kMaxReplyBytes = 10 * 1024 * 1024;

// T is a wire record, or std::vector<GameSummary> for the game search.
// The error text names what was expected and ends with "at line L column C".
template <class T>
recorder_support::Result<T, std::string> read_reply(std::string_view body);

}  // namespace recorder_cloud
