// The displayed form of a URL, which messages, log lines and the keyring label show: never a
// user name or password, whatever the text looks like, and the rest as it was given.
#include <gtest/gtest.h>

#include "recorder_cloud/url_display.h"

namespace recorder_cloud {
namespace {

TEST(UrlForDisplay, ShowsNoUserInfoAndKeepsTheRestAsGiven) {
    struct Case {
        const char* what;
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"plain", "https://api.example/v1", "https://api.example/v1"},
        {"user and password", "https://user:secret@api.example/v1", "https://api.example/v1"},
        {"scheme in capitals", "HTTPS://user:secret@api.example", "HTTPS://api.example"},
        {"one slash", "https:/api.example/v1", "https:/api.example/v1"},
        {"one slash and user-info", "https:/user:secret@api.example/v1", "https:/api.example/v1"},
        {"three slashes and user-info", "https:///user:secret@api.example/v1",
         "https:///api.example/v1"},
        {"another URL in the query", "https:/user:secret@api.example/?next=http://other/",
         "https:/api.example/?next=http://other/"},
        {"no scheme, a URL in the query", "user:secret@api.example/?u=http://x",
         "api.example/?u=http://x"},
        {"empty user", "https://@api.example/x", "https://api.example/x"},
        {"password alone", "https://:secret@api.example/x", "https://api.example/x"},
        {"encoded @ in the password", "https://user:se%40cret@api.example/x",
         "https://api.example/x"},
        {"@ in the path and user-info", "https://user:secret@api.example/u/@me",
         "https://api.example/u/@me"},
        {"@ in the query only", "https://api.example/?to=a@b", "https://api.example/?to=a@b"},
        {"@ in the fragment only", "https://api.example/#a@b", "https://api.example/#a@b"},
        {"options of the user", "imap://user;auth=x:secret@mail.example/", "imap://mail.example/"},
        {"IPv6 host", "http://user:secret@[::1]:8080/x", "http://[::1]:8080/x"},
        {"not a URL: two @ before the host", "https://u@v:secret@api.example/x",
         "https://api.example/x"},
        {"not a URL: a password with a slash", "https://user:se/cret@h:99999/x",
         "https://h:99999/x"},
        {"not a URL: backslashes", "https:\\\\user:secret@api.example\\x",
         "https:\\\\api.example\\x"},
        {"a scheme curl reads that starts with a sign", "-x+1://user:secret@api.example/",
         "-x+1://api.example/"},
        {"backslashes after the slashes, in the user name as curl reads it",
         "h://\\\\user:secret@api.example/", "h://api.example/"},
        {"leading //", "//user:secret@api.example/x", "//api.example/x"},
        {"control bytes", "https://user:se\ncret@api.example/\x01", "https://api.example/%01"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_for_display(c.url), c.shown) << c.what;
        EXPECT_EQ(url_for_display(c.url).find("secret"), std::string::npos) << c.what;
    }
}

}  // namespace
}  // namespace recorder_cloud
