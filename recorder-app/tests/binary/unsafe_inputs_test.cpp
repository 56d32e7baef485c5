// Outside input that must never reach the wire, a message or the system as it is: header
// values with control characters, URLs with user-info, stack sizes the system refuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "recorder_cloud/api_client.h"
#include "recorder_cloud/http_agent.h"
#include "recorder_cloud/url_display.h"
#include "recorder_support/thread.h"
#include "run_binary.h"

namespace {

using recorder_cloud::ApiClient;
using recorder_cloud::HttpAgent;
using recorder_cloud::HttpOutcome;
using recorder_cloud::HttpRequest;

// A bare socket on the loopback that keeps every byte of the one request it gets and answers
// 204, so that what a client really sends is seen, not what a server library makes of it.
class RawProbe {
  public:
    RawProbe() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~RawProbe() { close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Runs `call` while serving at most one connection; gives what arrived ("" for nothing).
    std::string received_during(const std::function<void()>& call) {
        std::string head;
        std::atomic<bool> stop{false};
        std::thread server([&] {
            pollfd p{fd_, POLLIN, 0};
            while (!stop && poll(&p, 1, 50) == 0) {
            }
            if (stop && !(p.revents & POLLIN)) return;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[1024];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            const char reply[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
            (void)send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
            close(c);
        });
        call();  // a sent request has had its answer by now
        stop = true;
        server.join();
        return head;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

bool has_control_character(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

enum class Input {
    Token,        // the bearer token of the API client
    GrantHeader,  // a header of an upload grant, sent as it is
    ApiBase,      // an API base that does not parse: the message shows it
    ShownUrl,     // any URL put into a text
    StackSize,    // the value of MW_MIN_STACK
    StackEnv,     // the same, given to the real program
};

struct Case {
    const char* name;
    Input input;
    std::string value;
    // Token, GrantHeader: the header line that arrives, "" when the request is refused before
    // sending. ApiBase, ShownUrl: the URL as shown. StackSize: the size in bytes.
    // StackEnv: the error the program ends with.
    std::string expected;
};

void check(const Case& c) {
    switch (c.input) {
        case Input::Token:
        case Input::GrantHeader: {
            RawProbe probe;
            HttpOutcome outcome = recorder_support::err(std::string("not run"));
            std::string arrived = probe.received_during([&] {
                if (c.input == Input::Token) {
                    ApiClient api(probe.url(), c.value);
                    outcome = api.send("GET", "/me", nullptr, recorder_cloud::ReplyBody::Skip);
                } else {
                    HttpAgent agent(std::chrono::seconds(15));
                    outcome = agent.send(HttpRequest{
                        "PATCH", probe.url() + "/files/1", {{"Upload-Grant", c.value}}, ""});
                }
            });
            const std::string name = c.input == Input::Token ? "Authorization" : "Upload-Grant";
            if (c.expected.empty()) {
                ASSERT_FALSE(outcome);
                EXPECT_EQ(outcome.error(), "valeur d'en-tête invalide : " + name);
                EXPECT_EQ(arrived, "") << "nothing may leave";
            } else {
                EXPECT_TRUE(outcome) << outcome.error();
                EXPECT_NE(arrived.find("\r\n" + c.expected + "\r\n"), std::string::npos) << arrived;
            }
            break;
        }
        case Input::ApiBase: {
            ApiClient api(c.value, std::string("tok"));
            auto outcome = api.send("GET", "/me", nullptr, recorder_cloud::ReplyBody::Skip);
            ASSERT_FALSE(outcome);
            const std::string& text = outcome.error();
            EXPECT_TRUE(text.starts_with("URL invalide (" + c.expected + ") : ")) << text;
            EXPECT_EQ(text.find("secret"), std::string::npos) << text;
            EXPECT_FALSE(has_control_character(text)) << text;
            break;
        }
        case Input::ShownUrl:
            EXPECT_EQ(recorder_cloud::url_for_display(c.value), c.expected);
            break;
        case Input::StackSize:
            EXPECT_EQ(std::to_string(recorder_support::stack_size_from_setting(c.value.c_str())),
                      c.expected);
            break;
        case Input::StackEnv: {
            // Without a display the engine starts and then refuses the configuration.
            auto r = trevalon::testing::run_binary(
                TREVALON_BINARY, {"--record", "1"},
                {{"MW_MIN_STACK", c.value}, {"NO_COLOR", "1"}, {"DISPLAY", std::nullopt}},
                std::chrono::seconds(60));
            EXPECT_EQ(r.exit_status, 1);
            EXPECT_TRUE(r.err.ends_with("\nError: " + c.expected + "\n")) << r.err;
            break;
        }
    }
}

TEST(UnsafeInputs, AreRefusedCutOrRaised) {
    const std::string least = std::to_string(recorder_support::minimum_stack_size());
    const Case cases[] = {
        {"token with SOH", Input::Token, "tok\x01x", ""},
        {"token with NUL", Input::Token, std::string("tok\0x", 5), ""},
        {"token with CR LF", Input::Token, "tok\r\nX-Injected: 1", ""},
        {"token with US", Input::Token, "tok\x1f", ""},
        {"token with DEL", Input::Token, "tok\x7f", ""},
        {"token with a tab", Input::Token, "tok\tx", "Authorization: Bearer tok\tx"},
        {"token of UTF-8", Input::Token, "tök", "Authorization: Bearer tök"},
        {"grant with ESC", Input::GrantHeader, "g\x1b[2J", ""},
        {"grant with LF", Input::GrantHeader, "g\nTus-Resumable: 0", ""},
        {"grant as given", Input::GrantHeader, "g-1 t=2", "Upload-Grant: g-1 t=2"},

        {"user-info before a bad host", Input::ApiBase, "http://user:secret@[::1",
         "http://[::1/me"},
        {"password holding a slash", Input::ApiBase, "http://user:se/cret@h:99999",
         "http://h:99999/me"},
        {"control character in the host", Input::ApiBase, "http://h\x01x/api",
         "http://h%01x/api/me"},
        {"user-info of a valid URL", Input::ShownUrl, "https://user:secret@api.example/v1",
         "https://api.example/v1"},
        {"user alone", Input::ShownUrl, "https://user@api.example", "https://api.example"},
        {"@ in the path only", Input::ShownUrl, "https://api.example/users/@me",
         "https://api.example/users/@me"},
        {"no scheme", Input::ShownUrl, "user:secret@api.example/x", "api.example/x"},
        {"DEL and tab", Input::ShownUrl, "https://api.example/\x7f\t",
         "https://api.example/%7F%09"},

        {"stack below the minimum", Input::StackSize, "1000", least},
        {"stack of zero", Input::StackSize, "0", least},
        {"stack as asked", Input::StackSize, "4194304", "4194304"},
        {"stack not a number", Input::StackSize, "1k", "2097152"},
        {"program with a tiny stack", Input::StackEnv, "1000",
         "configuration invalide : aucune source vidéo sélectionnée"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

}  // namespace
