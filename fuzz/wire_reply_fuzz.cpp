// A JSON reply of the service; the first byte chooses the record it is read as. A reply that
// does not read gives a message, never an exception.
#include <string>
#include <vector>

#include "fuzz_rules.h"
#include "recorder_cloud/wire_reader.h"

namespace {

using namespace recorder_cloud;

// Feeds arbitrary bytes to the reply reader and checks one rule: a read that fails must carry a
// non-empty error message. The first input byte picks the record type and the remaining bytes are
// the body. A successful read is not inspected further.
template <class T>
void read_as(std::string_view body) {
    auto reply = read_reply<T>(body);
    if (!reply) FUZZ_RULE(!reply.error().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no selector byte, and size - 1 would wrap around to a huge length.
    if (size == 0) return 0;
    std::string_view body = fuzz::text_of(data + 1, size - 1);
    // Every byte value maps to some record: 14 gives 14 % 13 = 1 and is read as a TokenResponse.
    // Changing the divisor or the case order changes what saved inputs exercise.
    switch (data[0] % 13) {
        case 0:
            read_as<UserInfo>(body);
            break;
        case 1:
            read_as<TokenResponse>(body);
            break;
        case 2:
            read_as<TimeResponse>(body);
            break;
        case 3:
            read_as<std::vector<GameSummary>>(body);
            break;
        case 4:
            read_as<CaptureSession>(body);
            break;
        case 5:
            read_as<UploadUrl>(body);
            break;
        case 6:
            read_as<GameRef>(body);
            break;
        case 7:
            read_as<DetectedGame>(body);
            break;
        case 8:
            read_as<Participant>(body);
            break;
        case 9:
            read_as<TakeUpload>(body);
            break;
        case 10:
            read_as<Take>(body);
            break;
        case 11:
            read_as<ErrorBody>(body);
            break;
        // Reached only for remainder 12, so another record needs a larger divisor as well as its
        // own case.
        default:
            read_as<BugReportCreated>(body);
            break;
    }
    return 0;
}
