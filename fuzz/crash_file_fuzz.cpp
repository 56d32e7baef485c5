// A crash file left by an earlier run, maybe cut short: read it and build the envelope it
// would be sent in. Nothing may throw.
#include "crash_file.h"
#include "fuzz_rules.h"
#include "recorder_reports/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto event = recorder_reports::read_crash_file(fuzz::text_of(data, size));
    if (event) {
        FUZZ_RULE(event->exceptions.size() == 1);
        auto envelope = recorder_reports::make_envelope(*event, "https://key@127.0.0.1/1", 0);
        FUZZ_RULE(!envelope.empty() && envelope.back() == '\n');
    }
    return 0;
}
