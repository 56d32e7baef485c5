// The pipeline behind the log facade. spdlog carries each formatted line to its sinks; the
// capture sink writes it to stderr in one write and keeps a cleaned copy in RecentLogs.
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "recorder_support/log_pipeline.h"

namespace recorder_support::log {
namespace {

class CaptureSink final : public spdlog::sinks::sink {
  public:
    void log(const spdlog::details::log_msg& msg) override {
        const char* data = msg.payload.data();
        std::size_t size = msg.payload.size();
        while (size > 0) {
            ssize_t n = ::write(STDERR_FILENO, data, size);
            if (n <= 0) break;  // a failed write is ignored; the ring still gets the line
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        if (auto line = clean_line({msg.payload.data(), msg.payload.size()}))
            RecentLogs::instance().push(std::move(*line));
    }
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

struct Pipeline {
    Filter filter = filter_from_env();
    bool colours = colours_from_env();
    spdlog::logger logger{"trevalon", std::make_shared<CaptureSink>()};
    std::mutex observer_mutex;
    RecordObserver observer;

    Pipeline() { logger.set_level(spdlog::level::trace); }
};

// Detached threads (an upload, a sign-in, a bug report) may still log while the program's
// statics are destroyed: the pipeline lives until the process ends, as RecentLogs does.
Pipeline& pipeline() {
    static Pipeline* p = new Pipeline();
    return *p;
}

}  // namespace

struct RecentLogs::Impl {
    mutable std::mutex mutex;
    std::deque<std::string> lines;
};

RecentLogs::RecentLogs() : impl_(new Impl) {}

RecentLogs& RecentLogs::instance() {
    static RecentLogs* logs = new RecentLogs();  // lives until the process ends
    return *logs;
}

void RecentLogs::push(std::string line) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->lines.size() >= kCapacity) impl_->lines.pop_front();
    impl_->lines.push_back(std::move(line));
}

std::vector<std::string> RecentLogs::snapshot() const {
    std::lock_guard lock(impl_->mutex);
    return {impl_->lines.begin(), impl_->lines.end()};
}

void install_pipeline() {
    (void)pipeline();
}

void set_record_observer(RecordObserver observer) {
    auto& p = pipeline();
    std::lock_guard lock(p.observer_mutex);
    p.observer = std::move(observer);
}

bool enabled(Level level, std::string_view target) {
    return pipeline().filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message, Fields fields) {
    auto& p = pipeline();
    if (!p.filter.enabled(level, target)) return;
    Record record{level, target, message, fields};
    std::string line = format_line(record, p.colours);
    p.logger.log(spdlog::level::info, spdlog::string_view_t(line.data(), line.size()));
    RecordObserver observer;
    {
        std::lock_guard lock(p.observer_mutex);
        observer = p.observer;
    }
    if (observer) observer(record);
}

}  // namespace recorder_support::log
