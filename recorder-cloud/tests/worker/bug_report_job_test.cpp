// The "cloud-bug-report" thread body against the fake service: one event per outcome, each
// followed by a wake-up, and the user's text chosen by the reply.
#include <gtest/gtest.h>

#include <atomic>
#include <variant>

#include "fake_morwick/fake_morwick.h"
#include "recorder_cloud/bug_report_job.h"

using namespace recorder_cloud;
using fake_morwick::FakeMorwick;
using fake_morwick::ScriptedReply;

namespace {

ScriptedReply reply(int status, std::string body) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

const std::string kFailed = "Le signalement n'a pas pu être envoyé. Réessayez dans un instant.";

}  // namespace

TEST(BugReportJob, OutcomeOfEachReply) {
    struct Case {
        const char* name;
        std::optional<ScriptedReply> scripted;  // none: the fake's own answer
        std::optional<std::string> token;
        std::optional<std::uint64_t> issue;  // BugReportSent with this number
        std::string text;                    // else BugReportFailed with this text
    } cases[] = {
        {"201 with an issue number", reply(201, R"({"issueNumber":42})"), "tok", 42u, ""},
        {"the fake's own 201", std::nullopt, "tok", 1u, ""},
        {"503 with the key", reply(503, R"({"key":"errors.bugReportsUnavailable"})"), "tok",
         std::nullopt,
         "Les signalements ne sont pas encore activés. Écrivez-nous à " TREVALON_SUPPORT_EMAIL "."},
        {"the key with another status", reply(400, R"({"key":"errors.bugReportsUnavailable"})"),
         "tok", std::nullopt,
         "Les signalements ne sont pas encore activés. Écrivez-nous à " TREVALON_SUPPORT_EMAIL "."},
        {"429 with another key", reply(429, R"({"key":"errors.slowDown"})"), "tok", std::nullopt,
         "Trop de signalements d'affilée : réessayez dans quelques minutes."},
        {"429 without a body", reply(429, ""), "tok", std::nullopt,
         "Trop de signalements d'affilée : réessayez dans quelques minutes."},
        {"500 without a key", reply(500, "{}"), "tok", std::nullopt, kFailed},
        {"201 with a negative number", reply(201, R"({"issueNumber":-1})"), "tok", std::nullopt,
         kFailed},
        {"201 without a number", reply(201, "{}"), "tok", std::nullopt, kFailed},
        {"401", reply(401, "{}"), "tok", std::nullopt,
         "Connectez-vous à Morwick pour envoyer un signalement."},
    };
    FakeMorwick fake;
    fake.add_user({"tok", "u1", "Ana"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear_scripts();
        fake.clear_requests();
        if (c.scripted) fake.script("POST", "/bug-reports", *c.scripted);
        auto [tx, rx] = recorder_support::unbounded_channel<CloudEvent>();
        std::atomic<int> wakes = 0;
        BugReport report;
        report.title = "Écran noir";
        run_bug_report_job(ApiClient(fake.base_url(), c.token), report, std::move(tx),
                           [&] { ++wakes; });
        EXPECT_EQ(wakes, 1);
        EXPECT_EQ(fake.requests_to("POST", "/bug-reports").size(), 1u);
        auto event = rx.try_recv();
        ASSERT_TRUE(event);
        EXPECT_FALSE(rx.try_recv()) << "one event only";
        if (c.issue) {
            auto* sent = std::get_if<event::BugReportSent>(&*event);
            ASSERT_TRUE(sent);
            EXPECT_EQ(sent->issue_number, *c.issue);
        } else {
            auto* failed = std::get_if<event::BugReportFailed>(&*event);
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->text, c.text);
        }
    }
}

TEST(BugReportJob, UnreachableServiceAndClosedChannel) {
    int port;
    {
        FakeMorwick gone;
        port = gone.port();
    }
    auto [tx, rx] = recorder_support::unbounded_channel<CloudEvent>();
    int wakes = 0;
    run_bug_report_job(ApiClient("http://127.0.0.1:" + std::to_string(port), "tok"), BugReport{},
                       tx, [&] { ++wakes; });
    auto event = rx.try_recv();
    ASSERT_TRUE(event);
    ASSERT_TRUE(std::holds_alternative<event::BugReportFailed>(*event));
    EXPECT_EQ(std::get<event::BugReportFailed>(*event).text,
              "Morwick est injoignable : réessayez dans un instant.");

    // Nobody listens any more: the outcome is dropped, the wake-up still comes.
    { auto closed = std::move(rx); }
    run_bug_report_job(ApiClient("http://127.0.0.1:" + std::to_string(port), "tok"), BugReport{},
                       std::move(tx), [&] { ++wakes; });
    EXPECT_EQ(wakes, 2);
}

TEST(BugReportJob, BodyOnTheWireHasItsKeysInByteOrder) {
    FakeMorwick fake;
    fake.add_user({"tok", "u1", "Ana"});
    BugReport report;
    report.title = "  Son coupé ";
    report.description = "après 10 min";
    report.app_version = "0.4.1";
    report.context = {{"OS", "windows x86_64"}, {"GPU", " "}};
    for (int i = 1; i <= 250; ++i) report.logs.push_back("ligne " + std::to_string(i));
    auto [tx, rx] = recorder_support::unbounded_channel<CloudEvent>();
    run_bug_report_job(ApiClient(fake.base_url(), std::string("tok")), report, std::move(tx),
                       recorder_support::no_wake());
    const std::string body = fake.requests_to("POST", "/bug-reports").at(0).body;
    std::size_t last = 0;
    for (const char* key : {"\"appVersion\"", "\"context\"", "\"description\"", "\"logs\"",
                            "\"source\"", "\"title\""}) {
        std::size_t at = body.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key << " in " << body;
        last = at;
    }
    auto sent = nlohmann::json::parse(body);
    EXPECT_EQ(sent["title"], "Son coupé");
    EXPECT_EQ(sent["context"], nlohmann::json({{"OS", "windows x86_64"}}));
    EXPECT_EQ(sent["logs"].size(), 200u);
    EXPECT_EQ(sent["logs"].front(), "ligne 51");
    EXPECT_EQ(sent["logs"].back(), "ligne 250");
}
