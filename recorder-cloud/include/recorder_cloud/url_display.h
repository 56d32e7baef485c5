// The form in which a URL may appear in a message, a log line or a label: without its
// user-info (a password may sit there) and without control characters.
#pragma once

#include <string>
#include <string_view>

namespace recorder_cloud {

// Drops "user:secret@" from the authority and writes every control byte (0x00-0x1F, 0x7F) as
// %XX. The text need not be a valid URL: then everything from the authority's start up to
// the last "@" counts as user-info, since a password may hold "/", "?" or "#".
std::string url_for_display(std::string_view url);

}  // namespace recorder_cloud
