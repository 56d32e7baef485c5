// Names and status words of the wire enumerations.
#include "recorder_cloud/wire_records.h"

namespace recorder_cloud {

// Maps enumeration values to fixed words by switch: name gives a capitalised form of a session
// state, and the wire_word overloads give the lower-case forms for session and upload states. The
// returned views point at string literals, so they stay valid for the whole run and own nothing.
std::string_view name(CaptureSessionState state) {
    switch (state) {
        case CaptureSessionState::Lobby:
            return "Lobby";
        case CaptureSessionState::Recording:
            return "Recording";
        case CaptureSessionState::Stopped:
            return "Stopped";
        case CaptureSessionState::Closed:
            return "Closed";
    }
    // Reached for a number that matches no enumerator, such as one made by a cast. With no default
    // case above, compilers can warn when a new enumerator is not handled.
    return "";
}

std::string_view wire_word(CaptureSessionState state) {
    switch (state) {
        case CaptureSessionState::Lobby:
            return "lobby";
        case CaptureSessionState::Recording:
            return "recording";
        case CaptureSessionState::Stopped:
            return "stopped";
        case CaptureSessionState::Closed:
            return "closed";
    }
    return "";
}

std::string_view wire_word(UploadState state) {
    switch (state) {
        case UploadState::Pending:
            return "pending";
        case UploadState::Uploading:
            return "uploading";
        case UploadState::Uploaded:
            return "uploaded";
        case UploadState::Failed:
            return "failed";
    }
    // As with the session states, a value outside the enumerators gives empty text, not an error.
    return "";
}

}  // namespace recorder_cloud
