// The loopback sign-in in a real browser: headless Chromium opens the fake service's sign-in
// page, follows its redirect to the listener, asks for its favicon too and shows "Connecté".
// The browser stays off the network: a dead proxy, no name resolved, an empty profile of its
// own, and its network log checked for any connection beyond 127.0.0.0/8.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "desktop_fixtures/child_process.h"
#include "desktop_fixtures/window_driver.h"
#include "fake_morwick/fake_morwick.h"
#include "recorder_cloud/sign_in.h"
#include "test_support/files.h"

namespace recorder_cloud {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_fixtures::Rgb;
using desktop_fixtures::Screenshot;

// A folder for one browser run, removed with everything the browser left in it.
class BrowserFolder {
  public:
    BrowserFolder()
        : path_(fs::temp_directory_path() / ("chromium-" + std::to_string(::getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_ / "profile");
    }
    ~BrowserFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::vector<std::string> chromium_args(const fs::path& folder, const std::string& url) {
    return {"chromium",
            "--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--proxy-server=http://127.0.0.1:9",
            "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
            "--disable-background-networking",
            "--disable-component-update",
            "--no-first-run",
            "--disable-sync",
            "--user-data-dir=" + (folder / "profile").string(),
            "--window-size=800,600",
            "--screenshot=" + (folder / "page.png").string(),
            "--dump-dom",
            "--log-net-log=" + (folder / "net.json").string(),
            url};
}

bool is_loopback(const std::string& address) {
    return address.starts_with("127.");
}

struct NetLog {
    std::set<std::string> urls;         // every address the browser asked for
    std::set<std::string> outside;      // connections to an address beyond 127.0.0.0/8
    std::set<std::string> sent_beyond;  // bytes sent on such a connection
};

// Chromium's network log: event types by name, then each socket's address and traffic.
NetLog read_net_log(const fs::path& file) {
    NetLog out;
    auto log = nlohmann::json::parse(test_support::read_file(file), nullptr, false);
    if (log.is_discarded()) {
        out.outside.insert("<unreadable network log>");
        return out;
    }
    std::map<int, std::string> type_names;
    for (const auto& [name, id] : log["constants"]["logEventTypes"].items())
        type_names[id.get<int>()] = name;
    std::map<int, std::string> beyond;  // socket source id -> its address
    for (const auto& event : log["events"]) {
        const std::string type = type_names[event["type"].get<int>()];
        const auto& params = event.value("params", nlohmann::json::object());
        if (params.contains("url") && params["url"].is_string())
            out.urls.insert(params["url"].get<std::string>());
        const int source = event["source"]["id"].get<int>();
        if (params.contains("address") && params["address"].is_string() &&
            type.find("LOCAL_ADDRESS") == std::string::npos) {
            const std::string address = params["address"];
            if (!is_loopback(address)) {
                beyond[source] = address;
                // A TCP connection attempt already sends its first packet.
                if (type.starts_with("TCP_CONNECT")) out.outside.insert(type + " " + address);
            }
        }
        if (type.find("BYTES_SENT") != std::string::npos && beyond.count(source))
            out.sent_beyond.insert(type + " " + beyond[source]);
    }
    return out;
}

TEST(SignInChromium, ARealBrowserFollowsTheRedirectAsksForItsIconAndShowsConnecte) {
    fake_morwick::FakeMorwick fake;
    fake.add_user({"tok-ana", "u-ana", "Ana"});
    fake.set_authorize_user("tok-ana");
    const Endpoints endpoints{fake.base_url(), fake.base_url()};
    auto prepared = prepare_sign_in(endpoints);
    ASSERT_TRUE(prepared);
    const std::string url = prepared->authorize_url;
    const std::string listener =
        "http://127.0.0.1:" + std::to_string(prepared->listener.port()) + "/";
    auto sign_in = std::async(std::launch::async, [&] {
        return run_loopback_sign_in(std::move(prepared).value(), endpoints);
    });

    BrowserFolder folder;
    const fs::path& dir = folder.path();
    {
        desktop_fixtures::ChildProcess chromium(
            chromium_args(dir, url),
            {"HOME=" + dir.string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
             "XDG_CACHE_HOME=" + (dir / "cache").string()},
            dir / "output.log");
        ASSERT_GT(chromium.pid(), 0) << "chromium is needed (scripts/packages.txt)";
        EXPECT_EQ(chromium.wait_exit(90s), 0) << test_support::read_file(dir / "output.log");
    }
    ASSERT_EQ(sign_in.wait_for(10s), std::future_status::ready);
    auto result = sign_in.get();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->token, "tok-ana");

    // The page it shows, as text and as pixels; the picture is kept.
    const std::string dom = test_support::read_file(dir / "output.log");
    EXPECT_NE(dom.find("<title>Connecté</title>"), std::string::npos) << dom;
    EXPECT_NE(dom.find(">Connecté</h1>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("Morwick Companion est connecté à votre compte."), std::string::npos);
    fs::create_directories(fs::path(TREVALON_BUILD_DIR) / "test-artefacts");
    fs::copy_file(dir / "page.png",
                  fs::path(TREVALON_BUILD_DIR) / "test-artefacts" / "sign-in-chromium.png",
                  fs::copy_options::overwrite_existing);
    Screenshot page = Screenshot::load_png(dir / "page.png");
    ASSERT_FALSE(page.empty());
    EXPECT_TRUE(page.is(4, 4, Rgb{0x1D, 0x0C, 0x0C}, 2)) << "the page's background";
    const int cx = page.width / 2, cy = page.height / 2;
    EXPECT_GT(page.count(cx - 100, cy - 20, cx + 100, cy + 20, Rgb{0x29, 0x14, 0x14}, 2), 2000)
        << "the card in the middle";
    EXPECT_GT(page.count(0, 0, page.width, page.height, Rgb{0xFF, 0x3F, 0x5B}, 40), 30)
        << "the red title";

    // The way there: the service's page, the redirect to the listener, the icon asked of it.
    NetLog net = read_net_log(dir / "net.json");
    EXPECT_TRUE(net.urls.count(url)) << url;
    bool callback = false, favicon = false;
    for (const auto& u : net.urls) {
        callback = callback || u.starts_with(listener + "callback?state=");
        favicon = favicon || u == listener + "favicon.ico";
    }
    EXPECT_TRUE(callback);
    EXPECT_TRUE(favicon);
    EXPECT_TRUE(net.outside.empty()) << *net.outside.begin();
    EXPECT_TRUE(net.sent_beyond.empty()) << *net.sent_beyond.begin();
}

}  // namespace
}  // namespace recorder_cloud
