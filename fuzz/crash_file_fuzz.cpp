// A crash file left by an earlier run, maybe cut short: read it and build the envelope it
// would be sent in. Nothing may throw, and no name may come out past the demangler's limit
// longer than it went in.
#include <algorithm>

#include "crash_file.h"
#include "fuzz_rules.h"
#include "recorder_reports/envelope.h"
#include "stack_trace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto event = recorder_reports::read_crash_file(fuzz::text_of(data, size));
    if (event) {
        FUZZ_RULE(event->exceptions.size() == 1);
        for (const auto& frame : event->exceptions[0].frames)
            FUZZ_RULE(frame.function.size() <= std::max(recorder_reports::kMaxDemangledName, size));
        auto envelope = recorder_reports::make_envelope(*event, "https://key@127.0.0.1/1", 0);
        FUZZ_RULE(!envelope.empty() && envelope.back() == '\n');
    }
    return 0;
}
