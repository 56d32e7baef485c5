// Signing out, the result of a sign-in, and a bug report while signed out; a worker driven
// step by step against the fake service with an in-memory credential store.
#include <gtest/gtest.h>

#include "cloud_worker_fixture.h"
#include "recorder_support/log_pipeline.h"
#include "test_support/scoped_env.h"

namespace recorder_cloud {
namespace {

using namespace recorder_cloud::testing;
using fake_morwick::FakeMorwick;
using Names = std::vector<std::string>;

TEST(AccountCommands, SignOutLeavesRevokesAndForgets) {
    FakeMorwick fake;
    add_ana(fake);
    DirectWorker w(fake);
    const std::string account = credential_account(fake.base_url());
    w.store.secrets[account] = kToken;
    const std::string id = w.open_session();
    w.worker.marker_queue.push_back(1);

    handle_command(w.worker, command::SignOut{});

    EXPECT_EQ(names(w.drain()), (Names{"Session(none)", "SignedOut"}));
    auto leave = fake.requests_to("POST", session_path(id) + "/leave");
    auto revoke = fake.requests_to("DELETE", "/companion/token");
    ASSERT_EQ(leave.size(), 1u);
    ASSERT_EQ(revoke.size(), 1u);
    EXPECT_EQ(revoke[0].header("Authorization"), "Bearer " + std::string(kToken));
    EXPECT_FALSE(w.worker.api.token());
    EXPECT_FALSE(w.store.secrets.count(account));
    EXPECT_TRUE(w.worker.marker_queue.empty());
}

TEST(AccountCommands, SignInResult) {
    FakeMorwick fake;
    DirectWorker w(fake, std::string("ancien"));
    const std::string account = credential_account(fake.base_url());

    handle_background(w.worker, background::SignInFinished{
                                    recorder_support::err(CloudError::cancelled("délai dépassé"))});
    EXPECT_EQ(names(w.drain()), (Names{"Error(connexion annulée : délai dépassé)", "SignedOut"}));
    EXPECT_EQ(w.worker.api.token(), "ancien");  // a failed sign-in keeps the previous token

    w.worker.pending_sign_in = "http://127.0.0.1:9/authorize";
    handle_background(w.worker, background::SignInFinished{TokenResponse{"neuf", {"u1", "Ana"}}});
    auto events = w.drain();
    ASSERT_EQ(names(events), Names{"SignedIn"});
    EXPECT_EQ(std::get<event::SignedIn>(events[0]).user.username, "Ana");
    EXPECT_EQ(w.worker.api.token(), "neuf");
    EXPECT_EQ(w.store.secrets[account], "neuf");
    EXPECT_FALSE(w.worker.pending_sign_in);
}

TEST(AccountCommands, SignOutCancelsThePendingSignIn) {
    FakeMorwick fake;
    DirectWorker w(fake, std::nullopt);
    // A sign-in whose result was already on its way when the user signed out.
    auto attempt = std::make_shared<SignInAttempt>();
    attempt->delivered = true;
    w.worker.pending_sign_in = "http://127.0.0.1:9/authorize";
    w.worker.sign_in_attempt = attempt;

    handle_command(w.worker, command::SignOut{});
    EXPECT_TRUE(attempt->cancelled);
    EXPECT_FALSE(w.worker.pending_sign_in);
    w.drain();

    handle_background(w.worker, background::SignInFinished{TokenResponse{"neuf", {"u1", "Ana"}}});
    EXPECT_TRUE(w.drain().empty());
    EXPECT_FALSE(w.worker.api.token());
    EXPECT_TRUE(w.store.secrets.empty());

    // The next sign-in's result is taken again.
    handle_background(w.worker, background::SignInFinished{TokenResponse{"neuf", {"u1", "Ana"}}});
    EXPECT_EQ(names(w.drain()), Names{"SignedIn"});
}

TEST(AccountCommands, RefusedTokenUnderTheEnvironmentKeepsTheStoredOne) {
    test_support::ScopedEnv env("MW_TOKEN", "jeton-env");
    FakeMorwick fake;
    DirectWorker w(fake, std::string("jeton-env"));
    const std::string account = credential_account(fake.base_url());
    w.store.secrets[account] = "jeton-du-trousseau";

    report_cloud_error(w.worker, CloudError::not_signed_in());
    EXPECT_EQ(names(w.drain()), (Names{"SignedOut", "Error(non connecté à Morwick)"}));
    EXPECT_FALSE(w.worker.api.token());
    EXPECT_EQ(w.store.secrets[account], "jeton-du-trousseau");
}

TEST(AccountCommands, BugReportWhileSignedOut) {
    FakeMorwick fake;
    DirectWorker w(fake, std::nullopt);
    bool thread_started = false;
    w.worker.start_thread = [&](std::string name, std::function<void()> body) {
        thread_started = true;
        return recorder_support::spawn_named(std::move(name), std::move(body));
    };
    handle_command(w.worker, command::SendBugReport{BugReport{"Titre", "desc", "0.4.1", {}, {}}});
    auto failed = of_type<event::BugReportFailed>(w.drain());
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, "Connectez-vous à Morwick pour envoyer un signalement.");
    EXPECT_FALSE(thread_started);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(w.wakes, 1);
}

TEST(AccountCommands, BugReportThreadThatCannotStart) {
    FakeMorwick fake;
    DirectWorker w(fake);
    std::vector<std::string> started;
    w.worker.start_thread = [&](std::string name, std::function<void()>) {
        started.push_back(name);
        return recorder_support::Result<recorder_support::NamedThread, std::string>(
            recorder_support::err(std::string("ressource indisponible")));
    };
    handle_command(w.worker, command::SendBugReport{BugReport{"Titre", "desc", "0.4.1", {}, {}}});
    EXPECT_EQ(started, Names{"cloud-bug-report"});
    EXPECT_EQ(names(w.drain()), Names{"Error(fichier : ressource indisponible)"});
}

TEST(AccountCommands, TheTokenLineNamesTheAccountWithoutItsUserInfo) {
    test_support::ScopedEnv no_profile("MW_PROFILE", nullptr);
    auto [tx, rx] = recorder_support::unbounded_channel<CloudEvent>();
    auto [btx, brx] = recorder_support::unbounded_channel<BackgroundResult>();
    MemoryStore store;
    CloudWorker worker({"http://ana:motdepasse@127.0.0.1:1/api", "http://127.0.0.1:1/"},
                       std::nullopt, std::move(tx), std::move(btx), nullptr);
    worker.store = &store;

    start_worker(worker);

    std::optional<std::string> line;
    for (const auto& l : recorder_support::log::RecentLogs::instance().snapshot())
        if (l.find("jeton Morwick") != std::string::npos) line = l;
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->ends_with("jeton Morwick account=http://127.0.0.1:1/api token=false"))
        << *line;
    EXPECT_EQ(line->find("motdepasse"), std::string::npos) << *line;
}

}  // namespace
}  // namespace recorder_cloud
