// The client against the fake endpoint: what an event carries, breadcrumbs in order and
// bounded, the log layer's choice by level, and how closing bounds the wait.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "fake_reports/fake_reports.h"
#include "recorder_reports/client.h"
#include "recorder_reports/log_layer.h"

using namespace recorder_reports;
using fake_reports::FakeReportReceiver;
namespace rlog = recorder_support::log;
using namespace std::chrono_literals;

namespace {

// The receiver's DSN must parse, since the result is dereferenced unchecked. By default there is
// no hook and room for 100 breadcrumbs.
std::shared_ptr<Client> start_client(const FakeReportReceiver& receiver,
                                     std::function<Event(Event)> hook = {},
                                     std::size_t crumbs = 100) {
    ClientOptions options;
    options.dsn = *Dsn::parse(receiver.dsn());
    options.release = "morwick-companion@0.4.1";
    options.environment = "production";
    options.before_send = std::move(hook);
    options.max_breadcrumbs = crumbs;
    return Client::start(std::move(options));
}

// Built from whole strings: assigning literals here trips a false -Wrestrict of GCC 12 at -O3.
Breadcrumb crumb(std::string message) {
    Breadcrumb b;
    b.timestamp = now_seconds();
    b.level = std::string("info");
    b.category = std::string("t");
    b.message = std::move(message);
    return b;
}

}  // namespace

// One record of each level goes in. Info and Warn must come out as the two breadcrumbs, Debug and
// Trace must vanish, and Error must trigger the single report that carries the rest.
TEST(Client, LogRecordsBecomeAReportWithItsBreadcrumbsInOrder) {
    FakeReportReceiver receiver;
    auto client = start_client(receiver);
    ASSERT_TRUE(client);
    auto observe = [&](rlog::Level level, std::string_view target, std::string_view message,
                       rlog::Fields fields) {
        observe_record(*client, rlog::Record{level, target, message, fields});
    };
    observe(rlog::Level::Info, "trevalon", "Morwick Companion", {{"version", "0.4.1"}});
    observe(rlog::Level::Debug, "trevalon", "détail", {});
    // The field value is a number here but must arrive as the string "900", since breadcrumb data
    // is a map of strings.
    observe(rlog::Level::Warn, "recorder_cloud::worker", "lent", {{"ms", 900}});
    observe(rlog::Level::Trace, "trevalon", "trace", {});
    observe(rlog::Level::Error, "recorder_encoder", "encodeur : échec", {{"stage", "open"}});

    // The report is sent from another thread, so the test waits for it; on a timeout the
    // receiver's rejections explain why.
    ASSERT_TRUE(receiver.wait_for_events(1, 10s))
        << ::testing::PrintToString(receiver.rejections());
    auto event = receiver.events().at(0);
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["logger"], "recorder_encoder");
    EXPECT_EQ(event["message"]["formatted"], "encodeur : échec");
    EXPECT_EQ(event["extra"]["stage"], "open");
    EXPECT_EQ(event["release"], "morwick-companion@0.4.1");
    EXPECT_EQ(event["environment"], "production");
    EXPECT_EQ(event["platform"], "native");
    EXPECT_TRUE(event["timestamp"].is_number());
    auto crumbs = event["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 2u) << crumbs;
    EXPECT_EQ(crumbs[0]["message"], "Morwick Companion");
    EXPECT_EQ(crumbs[0]["level"], "info");
    EXPECT_EQ(crumbs[0]["category"], "trevalon");
    EXPECT_EQ(crumbs[0]["data"]["version"], "0.4.1");
    EXPECT_EQ(crumbs[1]["message"], "lent");
    EXPECT_EQ(crumbs[1]["level"], "warning");
    EXPECT_EQ(crumbs[1]["data"]["ms"], "900");
    client->close();
    // Counted again after closing, to show that the warning and the other records did not produce
    // reports of their own.
    EXPECT_EQ(receiver.events().size(), 1u);
    EXPECT_TRUE(receiver.rejections().empty());
}

TEST(Client, KeepsTheLastHundredBreadcrumbsAndTheHookHasTheLastWord) {
    FakeReportReceiver receiver;
    // The hook removes one field and adds another. The missing server_name below shows that it
    // runs after the client has filled the event in.
    auto client = start_client(receiver, [](Event e) {
        e.server_name.reset();
        e.extra["hooked"] = "yes";
        return e;
    });
    for (int i = 1; i <= 130; ++i) client->add_breadcrumb(crumb(fmt::format("c{}", i)));
    client->set_user(User{"u1", "Ana"});
    // The event is empty, so the breadcrumbs and the user seen below can only come from the
    // client's own state.
    client->capture(Event{});
    ASSERT_TRUE(client->flush(10s));
    auto event = receiver.events().at(0);
    auto crumbs = event["breadcrumbs"]["values"];
    // Of 130 breadcrumbs the oldest 30 are pushed out, which leaves c31 to c130.
    ASSERT_EQ(crumbs.size(), 100u);
    EXPECT_EQ(crumbs.front()["message"], "c31");
    EXPECT_EQ(crumbs.back()["message"], "c130");
    EXPECT_FALSE(event.contains("server_name"));
    EXPECT_EQ(event["extra"]["hooked"], "yes");
    EXPECT_EQ(event["user"]["username"], "Ana");

    // Without a hook the client names the machine; signing out removes the user.
    auto plain = start_client(receiver);
    plain->set_user(User{"u1", "Ana"});
    plain->set_user(std::nullopt);
    plain->capture(Event{});
    ASSERT_TRUE(plain->flush(10s));
    // Both clients post to the same receiver, so the second client's event is at index 1.
    EXPECT_TRUE(receiver.events().at(1).contains("server_name"));
    EXPECT_FALSE(receiver.events().at(1).contains("user"));
}

TEST(Client, ClosingWaitsAtMostTwoSecondsForAReceiverThatNeverAnswers) {
    FakeReportReceiver receiver;
    receiver.set_hang(true);
    auto client = start_client(receiver);
    // Starts as true so that the false expected after closing can only have been written by the
    // callback.
    bool settled = true;
    client->capture(Event{}, [&](bool s) { settled = s; });
    // This second event waits behind the unanswered one, so the receiver still counts one request.
    client->capture(Event{});
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Closing must meet a transfer that is already under way, so the test first waits for the
    // request to arrive. The deadline keeps a broken client from hanging the loop.
    while (receiver.requests() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(receiver.requests(), 1u);

    auto start = std::chrono::steady_clock::now();
    client->close();
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that closing really gave the transfer its two seconds, with a little
    // tolerance; the upper one leaves room for a slow machine.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 3000ms);
    EXPECT_FALSE(settled);
    // Closed: nothing more is taken.
    client->capture(Event{}, [&](bool s) { settled = !s; });
    // settled was false and the callback stores the opposite of its argument. Reading true means
    // the callback was run with false, before capture returned.
    EXPECT_TRUE(settled);
}

TEST(Client, HoldsBackAfterARateLimitAndDropsRefusedEvents) {
    // However long the endpoint asks to wait, even beyond what a clock can count.
    const std::pair<std::string, std::string> limits[] = {
        {"Retry-After", "120"},
        {"Retry-After", "9223372036854775807"},
        {"Retry-After", "99999999999999999999999"},
        {"X-Sentry-Rate-Limits", "9223372036854775807:error:organization"},
    };
    // Each case has its own receiver and client, because a back-off left in a shared client would
    // hold back the events of the next case.
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.first + ": " + limit.second);
        FakeReportReceiver receiver;
        auto client = start_client(receiver);
        std::vector<bool> outcomes;
        std::mutex m;
        auto record = [&](bool s) {
            // The callback can run on the client's thread as well as on this one.
            std::lock_guard lock(m);
            outcomes.push_back(s);
        };
        receiver.set_reply(400);
        client->capture(Event{}, record);  // refused for good: settled, not retried
        ASSERT_TRUE(client->flush(10s));
        receiver.set_reply(429, {limit});
        client->capture(Event{}, record);
        // flush reports that the event has been dealt with, not that it was delivered: it returns
        // true here although the endpoint refused the event.
        ASSERT_TRUE(client->flush(10s));
        receiver.set_reply(200);
        client->capture(Event{}, record);  // held back: never reaches the endpoint
        ASSERT_TRUE(client->flush(10s));
        // Three captures but two requests: the third event was withheld during the back-off.
        EXPECT_EQ(receiver.requests(), 2u);
        // A refusal with 400 settles the event for good and gives true, while the rate-limited
        // event and the withheld one both give false.
        EXPECT_EQ(outcomes, (std::vector<bool>{true, false, false}));
    }
}
