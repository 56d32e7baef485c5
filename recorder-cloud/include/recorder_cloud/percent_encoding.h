// Percent-encoding of query values and of the service's ids put into request paths.
#pragma once

#include <string>
#include <string_view>

namespace recorder_cloud {

// UTF-8 bytes: letters, digits and !()*-._~ stay, every other byte becomes %XX (upper case).
std::string percent_encode(std::string_view text);

// One path segment: as percent_encode, and a segment of only dots ("." or "..") is encoded
// too, so that an id can never climb to another path.
std::string encode_path_segment(std::string_view id);

}  // namespace recorder_cloud
