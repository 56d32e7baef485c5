// Shared pieces of the cloud worker tests: a worker driven on the test's thread against the
// fake service, an in-memory credential store, and event helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixtures/require_desktop.h"
#include "fake_morwick/fake_morwick.h"
#include "recorder_cloud/cloud_handle.h"
#include "recorder_cloud/cloud_worker.h"

namespace recorder_cloud::testing {

// Shared by both sides: add_ana registers it at the fake and DirectWorker starts with it by
// default, so the two must keep using the same constant for the worker's calls to count as that
// user's.
inline constexpr const char* kToken = "tok-ana";

// Takes the keyring's place for a DirectWorker. Its operations report success in every case, and
// the map is public so that a test can put a token in beforehand and look at what is left
// afterwards.
class MemoryStore final : public CredentialStore {
  public:
    recorder_support::Result<std::optional<std::string>, std::string> read(
        const std::string& account) override {
        auto it = secrets.find(account);
        // An unknown account is a successful read holding an empty optional, not an error, which
        // lets the caller tell "no token" from a failed read.
        if (it == secrets.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    recorder_support::Status<std::string> write(const std::string& account,
                                                std::string_view token) override {
        secrets[account] = std::string(token);
        return recorder_support::ok_unit();
    }
    recorder_support::Status<std::string> remove(const std::string& account) override {
        // Erasing an absent key does nothing, so removing a token twice still succeeds.
        secrets.erase(account);
        return recorder_support::ok_unit();
    }
    std::map<std::string, std::string> secrets;
};

// Call it before the worker's first request, as both session fixtures do: the user has to exist at
// the fake before a session is created in her name.
inline void add_ana(fake_morwick::FakeMorwick& fake) {
    fake.add_user({kToken, "u1", "Ana"});
}

// Fields other than status and body keep their defaults; a test that needs a lost connection sets
// `drop` on a ScriptedReply itself.
inline fake_morwick::ScriptedReply reply(int status, std::string body = "") {
    fake_morwick::ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

inline fake_morwick::ScriptedReply error_reply(int status) {
    // The key reaches the user's text: a scripted 500 is expected as "refusé par Morwick (500) :
    // errors.scripted", so changing it here breaks the expectations of several tests.
    return reply(status, R"({"key":"errors.scripted"})");
}

inline std::string session_path(const std::string& id) {
    return "/capture-sessions/" + id;
}

// A worker run step by step on the test's thread, its events kept for the test.
struct DirectWorker {
    // Each channel is made in the argument list and handed on as a pair, because its two ends go
    // to different members. The default web base ends in two slashes on purpose: the upload tests
    // expect links with a single slash before "reviews".
    explicit DirectWorker(fake_morwick::FakeMorwick& fake,
                          std::optional<std::string> token = std::string(kToken),
                          std::string web_base = "http://127.0.0.1:9/web//")
        : DirectWorker(fake.base_url(), std::move(token), std::move(web_base),
                       recorder_support::unbounded_channel<CloudEvent>(),
                       recorder_support::unbounded_channel<BackgroundResult>()) {}

    // Takes what is already queued without waiting. An event is handed out once, so a second call
    // returns only what came after the first; tests rely on this to check one step at a time.
    std::vector<CloudEvent> drain() {
        std::vector<CloudEvent> out;
        while (auto e = events.try_recv()) out.push_back(std::move(*e));
        return out;
    }

    // Creates a session at the fake and forgets the events of doing so.
    std::string open_session() {
        // The command runs to its end on the calling thread, so the session is already stored when
        // this returns and no waiting is needed.
        handle_command(worker, command::CreateSession{});
        drain();
        EXPECT_TRUE(worker.session.has_value());
        // EXPECT_TRUE does not stop the test, so the empty optional has to be handled here too;
        // the id is then an empty string.
        return worker.session ? worker.session->id : std::string();
    }

    recorder_support::Receiver<CloudEvent> events;
    recorder_support::Receiver<BackgroundResult> background;
    MemoryStore store;
    // Declared after the store it points to, so it is destroyed first. Its wake callback also
    // holds `this`, so a DirectWorker has to stay where it was constructed and must not be copied
    // or moved.
    CloudWorker worker;
    // Counts calls of the worker's wake callback; a test can compare it with the number of events
    // sent.
    int wakes = 0;

  private:
    // Keeps the receiving ends for the test and moves the sending ends into the worker. Both
    // halves of a pair must come from the same channel, or drain would see nothing.
    DirectWorker(
        std::string api, std::optional<std::string> token, std::string web,
        std::pair<recorder_support::Sender<CloudEvent>, recorder_support::Receiver<CloudEvent>> ev,
        std::pair<recorder_support::Sender<BackgroundResult>,
                  recorder_support::Receiver<BackgroundResult>>
            bg)
        : events(std::move(ev.second)),
          background(std::move(bg.second)),
          worker({std::move(api), std::move(web)}, std::move(token), std::move(ev.first),
                 std::move(bg.first), [this] { ++wakes; }) {
        worker.store = &store;
    }
};

// Names of the event variants, for checking orders.
inline std::string event_name(const CloudEvent& e) {
    // Indexed by the variant's index, so the order must match the alternatives of CloudEvent
    // exactly. An alternative added or moved there needs the same change here, otherwise names
    // shift or the index runs past the end.
    static const char* names[] = {
        "SignInStarted", "SignedIn",        "SignedOut",  "Session",           "ClockSynced",
        "UploadStarted", "UploadProgress",  "UploadDone", "GameSearchResults", "UploadFailed",
        "BugReportSent", "BugReportFailed", "Error"};
    std::string name = names[e.index()];
    // Sessions and errors carry the detail that tests compare, so it becomes part of the name: an
    // empty snapshot gives "Session(none)", an error gives "Error(" plus its text.
    if (auto* s = std::get_if<event::Session>(&e)) name += s->session ? "(some)" : "(none)";
    if (auto* err = std::get_if<event::Error>(&e)) name += "(" + err->text + ")";
    return name;
}

inline std::vector<std::string> names(const std::vector<CloudEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(event_name(e));
    return out;
}

// Returns copies in arrival order, so the results stay valid after the source list is cleared.
template <class E>
std::vector<E> of_type(const std::vector<CloudEvent>& events) {
    std::vector<E> out;
    for (const auto& e : events)
        if (auto* x = std::get_if<E>(&e)) out.push_back(*x);
    return out;
}

// Collects a spawned worker's events until `done` holds for them or the time is up.
template <class Pred>
bool collect_until(CloudHandle& handle, std::vector<CloudEvent>& seen, Pred done,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // The deadline is fixed once, so a steady flow of events cannot extend the wait.
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        while (auto e = handle.try_recv()) seen.push_back(std::move(*e));
        // Checked after emptying the channel and before looking at the clock, so events that
        // arrived by the last round still count. The predicate gets the whole list, including
        // events from before this call: clear `seen` first when only new ones should match.
        if (done(seen)) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

template <class E>
bool has(const std::vector<CloudEvent>& events) {
    return !of_type<E>(events).empty();
}

template <class E>
auto has_event() {
    return [](const std::vector<CloudEvent>& seen) { return has<E>(seen); };
}

// Whether a session snapshot with (or without) a session has come.
inline auto has_session(bool some) {
    // `some` is captured by value because the lambda outlives this call. An earlier matching
    // snapshot is enough, even if a later one says the opposite.
    return [some](const std::vector<CloudEvent>& seen) {
        for (const auto& e : seen)
            if (auto* s = std::get_if<event::Session>(&e); s && s->session.has_value() == some)
                return true;
        return false;
    };
}

// Spawned workers read, store and delete the desktop keyring's token: only the test desktop's.
class KeyringDesktopTest : public ::testing::Test {
  protected:
    void SetUp() override { REQUIRE_DESKTOP(Keyring); }
};

}  // namespace recorder_cloud::testing
