// Token storage: the account name, MW_TOKEN, the former-address migration and deletion, on an
// in-memory store and on the real keyring of the test desktop; and the failures without a bus.
#include "recorder_cloud/token_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "desktop_fixtures/require_desktop.h"
#include "platform/secret/secret_store.h"
#include "test_support/scoped_env.h"

namespace recorder_cloud {
namespace {

using test_support::ScopedEnv;

class MemoryStore final : public CredentialStore {
  public:
    recorder_support::Result<std::optional<std::string>, std::string> read(
        const std::string& account) override {
        if (fail_reads) return recorder_support::err(std::string("lecture refusée"));
        auto it = secrets.find(account);
        if (it == secrets.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    recorder_support::Status<std::string> write(const std::string& account,
                                                std::string_view token) override {
        if (fail_writes) return recorder_support::err(std::string("écriture refusée"));
        secrets[account] = std::string(token);
        return recorder_support::ok_unit();
    }
    recorder_support::Status<std::string> remove(const std::string& account) override {
        // Noted before the erase, so that attempts on missing entries are listed too.
        removed.push_back(account);
        if (secrets.erase(account) == 0) return recorder_support::err(std::string("absent"));
        return recorder_support::ok_unit();
    }

    // Tokens by account name. Tests fill it directly to set up a state without going through
    // store_token.
    std::map<std::string, std::string> secrets;
    // Accounts in the order their removal was asked for, successful or not.
    std::vector<std::string> removed;
    bool fail_reads = false;
    bool fail_writes = false;
};

Endpoints builtin() {
    return {std::string(builtin_api_url()), std::string(builtin_web_url())};
}

// A profile is appended to the address after "#". An unset or empty profile, or one that is not
// valid UTF-8 such as the single byte 0xFF, gives the bare address.
TEST(TokenStore, CredentialAccount) {
    const std::pair<const char*, std::string> cases[] = {
        {nullptr, "https://x/api"},
        {"", "https://x/api"},
        {"team", "https://x/api#team"},
        {"\xff", "https://x/api"},
    };
    for (const auto& [profile, account] : cases) {
        ScopedEnv env("MW_PROFILE", profile);
        EXPECT_EQ(credential_account("https://x/api"), account) << (profile ? profile : "unset");
    }
    ScopedEnv env("MW_PROFILE", nullptr);
    EXPECT_EQ(credential_account(" https://x/api/ "), " https://x/api/ ") << "not trimmed";
}

TEST(TokenStore, EnvironmentTokenWinsUnlessEmpty) {
    // The profile is unset so that the account is exactly the API address, the key under which the
    // test puts its entry.
    ScopedEnv profile("MW_PROFILE", nullptr);
    MemoryStore store;
    Endpoints e{"https://other/api", "https://other"};
    store.secrets["https://other/api"] = "stored";
    {
        ScopedEnv token("MW_TOKEN", " env token ");
        // The surrounding blanks are kept: the variable's value is taken as it is.
        EXPECT_EQ(load_token(e, store), " env token ");
    }
    {
        ScopedEnv token("MW_TOKEN", "");
        EXPECT_EQ(load_token(e, store), "stored");
    }
    ScopedEnv token("MW_TOKEN", nullptr);
    EXPECT_EQ(load_token(e, store), "stored");
    // The entry is still in the map, so the empty result below comes from the failed read alone.
    store.fail_reads = true;
    EXPECT_EQ(load_token(e, store), std::nullopt) << "a store failure reads as no token";
}

// Migration applies when the current address is the built-in one and has no entry of its own. The
// four stores cover the move, a refused copy, an existing current entry and an unrelated address.
TEST(TokenStore, FormerEntryMovesOnceWithTheBuiltInAddress) {
    ScopedEnv profile("MW_PROFILE", nullptr);
    ScopedEnv token("MW_TOKEN", nullptr);
    const std::string former(former_api_url());
    const std::string current(builtin_api_url());

    MemoryStore store;
    store.secrets[former] = "old";
    EXPECT_EQ(load_token(builtin(), store), "old");
    // Comparing the whole map checks two things at once: the token was copied to the current
    // account and the former entry is gone.
    EXPECT_EQ(store.secrets, (std::map<std::string, std::string>{{current, "old"}}));

    MemoryStore refusing;
    refusing.secrets[former] = "old";
    // With writes refused the copy fails. Deleting the former entry regardless would lose the
    // user's token, so it must survive.
    refusing.fail_writes = true;
    EXPECT_EQ(load_token(builtin(), refusing), "old") << "used even when it cannot be copied";
    EXPECT_EQ(refusing.secrets.count(former), 1u) << "the former entry stays";

    MemoryStore both;
    both.secrets[former] = "old";
    both.secrets[current] = "new";
    // The current entry wins, and since nothing is migrated the former one is left where it is.
    EXPECT_EQ(load_token(builtin(), both), "new");
    EXPECT_EQ(both.secrets.count(former), 1u);

    MemoryStore elsewhere;
    elsewhere.secrets[former] = "old";
    EXPECT_EQ(load_token({"https://other/api", "https://other"}, elsewhere), std::nullopt)
        << "no former entry for another address";
}

TEST(TokenStore, DeleteRemovesCurrentAndFormerQuietly) {
    ScopedEnv profile("MW_PROFILE", nullptr);
    ScopedEnv token("MW_TOKEN", nullptr);
    MemoryStore store;
    // The store is empty, so both removals fail with "absent". The deletion still goes on to the
    // second account and reports nothing.
    delete_token(builtin(), store);
    EXPECT_EQ(store.removed, (std::vector<std::string>{std::string(builtin_api_url()),
                                                       std::string(former_api_url())}));

    MemoryStore other;
    // An address other than the built-in one has no former entry, so a single removal is expected.
    delete_token({"https://other/api", ""}, other);
    EXPECT_EQ(other.removed, std::vector<std::string>{"https://other/api"});

    ASSERT_TRUE(store_token({"https://other/api", ""}, "t", other));
    other.fail_writes = true;
    auto failed = store_token({"https://other/api", ""}, "t", other);
    ASSERT_FALSE(failed);
    // The store's own message comes through behind a prefix that names the keyring.
    EXPECT_EQ(failed.error().message(), "trousseau : écriture refusée");
}

// When the service refuses a token, the one to discard is the one that was in use. While MW_TOKEN
// is set, that is not the stored token, which therefore stays.
TEST(TokenStore, RefusedEnvironmentTokenKeepsTheStoredOne) {
    ScopedEnv profile("MW_PROFILE", nullptr);
    MemoryStore store;
    Endpoints e{"https://other/api", ""};
    store.secrets["https://other/api"] = "user's own";
    {
        ScopedEnv token("MW_TOKEN", "from env");
        delete_refused_token(e, store);
        EXPECT_EQ(store.secrets.count("https://other/api"), 1u);
    }
    // With the variable gone, the stored token is the refused one and is deleted.
    ScopedEnv token("MW_TOKEN", nullptr);
    delete_refused_token(e, store);
    EXPECT_EQ(store.secrets.count("https://other/api"), 0u);
}

// These store and delete real entries, the built-in address's among them: only ever in the
// keyring of the test desktop, never in the one of the user running the tests.
class KeyringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_DESKTOP(Keyring);
        // Reached only when the desktop requirement is met. GoogleTest runs TearDown even after a
        // skipped SetUp, and this flag keeps TearDown from touching another keyring.
        on_test_keyring = true;
        // A token from the caller's environment would hide the stored one, and a profile would
        // change the account name.
        unsetenv("MW_TOKEN");
        unsetenv("MW_PROFILE");
        // The process id gives each test process its own account, so runs side by side don't
        // overwrite each other's entry.
        endpoints = {"http://127.0.0.1:1/keyring-test-" + std::to_string(getpid()), ""};
    }
    void TearDown() override {
        if (on_test_keyring) delete_token(endpoints);
    }
    bool on_test_keyring = false;
    Endpoints endpoints;
};

TEST_F(KeyringTest, StoreLoadDelete) {
    EXPECT_EQ(load_token(endpoints), std::nullopt);
    auto stored = store_token(endpoints, "jeton-é-1");
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(load_token(endpoints), "jeton-é-1");
    ASSERT_TRUE(store_token(endpoints, "jeton-2"));
    EXPECT_EQ(load_token(endpoints), "jeton-2") << "replaced, not added";

    // Reads the entry without the token store, to pin down the attributes it was written with: the
    // application id twice, then the account.
    auto raw = platform::secret::lookup_secret(
        {std::string(application_id()), std::string(application_id()), endpoints.api_base});
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw.value(), "jeton-2") << "service and account attributes";

    delete_token(endpoints);
    EXPECT_EQ(load_token(endpoints), std::nullopt);
    // A second deletion finds nothing and must pass quietly.
    delete_token(endpoints);
}

TEST_F(KeyringTest, ProfileSelectsAnotherAccount) {
    ASSERT_TRUE(store_token(endpoints, "sans profil"));
    {
        ScopedEnv profile("MW_PROFILE", "team");
        // The entry stored without a profile must not be visible from the profile's account.
        EXPECT_EQ(load_token(endpoints), std::nullopt);
        ASSERT_TRUE(store_token(endpoints, "équipe"));
        EXPECT_EQ(load_token(endpoints), "équipe");
        // Deleted while the profile is still set: TearDown runs without it and would remove only
        // the bare account's entry.
        delete_token(endpoints);
        EXPECT_EQ(load_token(endpoints), std::nullopt);
    }
    EXPECT_EQ(load_token(endpoints), "sans profil");
}

TEST_F(KeyringTest, FormerEntryMigrates) {
    const std::string id(application_id());
    Endpoints official = builtin();
    // Clears both built-in accounts first. A current entry left behind would be returned as it is,
    // and no migration would take place.
    delete_token(official);
    ASSERT_TRUE(
        platform::secret::store_secret({id, id, std::string(former_api_url())}, "ancien", "vieux"));
    EXPECT_EQ(load_token(official), "vieux");
    auto former = platform::secret::lookup_secret({id, id, std::string(former_api_url())});
    // Checks that the lookup itself succeeded. An absent entry is a successful lookup holding an
    // empty optional, which is what the next check expects.
    ASSERT_TRUE(former);
    EXPECT_EQ(former.value(), std::nullopt) << "former entry deleted after the copy";
    auto current = platform::secret::lookup_secret({id, id, std::string(builtin_api_url())});
    ASSERT_TRUE(current);
    EXPECT_EQ(current.value(), "vieux");
    // TearDown deletes the entry for the test's own address only, so this one is removed here.
    delete_token(official);
}

// Without a reachable Secret Service: nothing is found, storing fails, nothing crashes.
void check_without_bus(const char* bus) {
    // Runs in the child process of a death test, so these changes don't reach the other tests. The
    // exit code tells which step went wrong: 2 for a token found, 3 for a store that succeeded or
    // failed with another message.
    if (bus)
        setenv("DBUS_SESSION_BUS_ADDRESS", bus, 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With a display, D-Bus may start a session bus of its own, and the store would then have
    // something to reach.
    unsetenv("DISPLAY");
    unsetenv("MW_TOKEN");
    Endpoints e{"http://127.0.0.1:1/no-bus", ""};
    if (load_token(e)) std::exit(2);
    auto stored = store_token(e, "t");
    if (stored || !stored.error().message().starts_with("trousseau : ")) std::exit(3);
    delete_token(e);
    std::exit(0);
}

TEST(TokenStoreWithoutBus, LoadFindsNothingAndStoreFails) {
    // This style runs the test binary anew for the child instead of going on in a forked copy,
    // which matters when other threads may hold locks at the time of the fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(check_without_bus(nullptr), ::testing::ExitedWithCode(0), "");
    // Here an address is given, but no socket exists behind it, so connecting fails instead of
    // finding no address.
    EXPECT_EXIT(check_without_bus("unix:path=/nonexistent/bus"), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace recorder_cloud
