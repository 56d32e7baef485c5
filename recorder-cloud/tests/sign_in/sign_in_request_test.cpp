// Parsing of the browser's redirect, the PKCE values and the prepared sign-in address.
#include "recorder_cloud/sign_in_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "recorder_cloud/pkce.h"
#include "recorder_cloud/sign_in.h"

namespace recorder_cloud {
namespace {

// One pass, left to right: a plus becomes a space while %2B becomes a real plus, so "a%2Bb+c"
// gives "a+b c". An escape that can't be read keeps its percent sign and the scan goes on at the
// next character, which is why "%%41" gives "%A". A sign is accepted as the first hex digit if it
// is a plus: "%+A" is 0x0A, a newline. Bytes that are not UTF-8 become U+FFFD.
TEST(SignInRequest, QueryValuesDecodeLeftToRight) {
    const std::pair<std::string, std::string> cases[] = {
        {"a%2Bb+c", "a+b c"},
        {"%zz", "%zz"},
        {"%C3%A9", "\xC3\xA9"},
        {"%FF", "\xEF\xBF\xBD"},
        {"%+A", "\n"},
        {"%-A", "%-A"},
        {"%", "%"},
        {"%4", "%4"},
        {"ab%", "ab%"},
        {"%%41", "%A"},
        {"%41%", "A%"},
        {"%2", "%2"},
        {"100%25", "100%"},
        {"%e9t%C3%A9", "\xEF\xBF\xBDt\xC3\xA9"},
        {"%\xC3\xA9", "%\xC3\xA9"},
        {"", ""},
    };
    for (const auto& [raw, decoded] : cases) EXPECT_EQ(decode_query_value(raw), decoded) << raw;
}

// Pieces split at "&", then at their first "=": "x%41=1=2" has the raw key "x%41" and the value
// "1=2". Empty pieces and "flag" are dropped, but "=v" stays with an empty key.
TEST(SignInRequest, QueryPairsKeepOrderAndRawKeysAndSkipPiecesWithoutEquals) {
    QueryPairs pairs = parse_query_pairs("state=a&&flag&code=&x%41=1=2&state=b&=v");
    const QueryPairs expected = {
        {"state", "a"}, {"code", ""}, {"x%41", "1=2"}, {"state", "b"}, {"", "v"}};
    EXPECT_EQ(pairs, expected);
    // A fatal check, because the next line dereferences the pointer. Of the two "state" pairs, the
    // earlier one has to be returned.
    ASSERT_NE(first_value(pairs, "state"), nullptr);
    EXPECT_EQ(*first_value(pairs, "state"), "a");
    EXPECT_EQ(first_value(pairs, "error"), nullptr);
    EXPECT_TRUE(parse_query_pairs("").empty());
}

TEST(SignInRequest, TheTargetIsTheSecondRunOfNonBlanks) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"GET /callback?state=x HTTP/1.1\r\n", "/callback?state=x"},
        {"  GET\t\t/a   HTTP/1.1\r\n", "/a"},
        {"POST /b", "/b"},
        // U+00A0 and U+3000 are blanks too.
        {"GET\xC2\xA0/c\xE3\x80\x80HTTP/1.1", "/c"},
        {"GET\r\n", std::nullopt},
        {"", std::nullopt},
        {"   \n", std::nullopt},
    };
    for (const auto& [line, target] : cases) {
        auto found = request_target(line);
        ASSERT_EQ(found.has_value(), target.has_value()) << line;
        // Two empty optionals already agree at this point, and dereferencing them would be
        // undefined.
        if (target) {
            EXPECT_EQ(*found, *target) << line;
        }
    }
}

TEST(SignInRequest, TheLoggedAddressHidesStateAndChallenge) {
    EXPECT_EQ(
        url_for_log("https://w/companion/authorize?port=41234&state=S3cr3t&code_challenge=Ch"),
        "https://w/companion/authorize?port=41234&state=…&code_challenge=…");
    EXPECT_EQ(url_for_log("https://w/page"), "https://w/page");
    // Credentials in front of the host are cut out of the logged address, while the port stays
    // readable.
    EXPECT_EQ(url_for_log("https://user:pw@w/companion/authorize?port=1&state=S"),
              "https://w/companion/authorize?port=1&state=…");
}

TEST(Pkce, ChallengeAndEncodingFollowTheStandards) {
    // RFC 7636 appendix B.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // The first three bytes are the six-bit groups 62, 63, 62, 63, so both characters that differ
    // from plain base64 appear. One or four bytes leave an incomplete group, where padding would
    // otherwise show.
    const unsigned char bytes[] = {0xfb, 0xff, 0xbf, 0x00};
    EXPECT_EQ(base64url_unpadded(std::span(bytes, 3)), "-_-_");
    EXPECT_EQ(base64url_unpadded(std::span(bytes, 4)), "-_-_AA");
    EXPECT_EQ(base64url_unpadded(std::span(bytes, 1)), "-w");
}

bool url_safe(const std::string& s) {
    return s.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

TEST(PrepareSignIn, BuildsTheAuthorizeAddressAroundALoopbackListener) {
    // The two slashes at the end of the web address must vanish: both results are compared with
    // the same authorize address below.
    auto first = prepare_sign_in({"http://api.test", "https://web.test//"});
    ASSERT_TRUE(first) << first.error().message();
    auto second = prepare_sign_in({"http://api.test", "https://web.test"});
    ASSERT_TRUE(second) << second.error().message();

    for (const PreparedSignIn* p : {&first.value(), &second.value()}) {
        // Unpadded base64url turns 32 bytes into 43 characters and 24 bytes into 32.
        EXPECT_EQ(p->verifier.size(), 43u);
        EXPECT_EQ(p->state.size(), 32u);
        EXPECT_TRUE(url_safe(p->verifier) && url_safe(p->state)) << p->verifier << p->state;
        EXPECT_NE(p->listener.port(), 0);
        // The address carries the challenge derived from the verifier, not the verifier itself,
        // and the port on which the listener is already bound.
        EXPECT_EQ(p->authorize_url, "https://web.test/companion/authorize?port=" +
                                        std::to_string(p->listener.port()) + "&state=" + p->state +
                                        "&code_challenge=" + pkce_challenge(p->verifier));

        sockaddr_in bound{};
        // getsockname reads this as the size of the buffer, so it has to be set before the call.
        socklen_t length = sizeof bound;
        ASSERT_EQ(getsockname(p->listener.fd(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
        EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
        EXPECT_EQ(ntohs(bound.sin_port), p->listener.port());
    }
    EXPECT_NE(first->verifier, second->verifier);
    EXPECT_NE(first->state, second->state);
    // Both listeners are still open here, so they can't share a port on the same address.
    EXPECT_NE(first->listener.port(), second->listener.port());
}

}  // namespace
}  // namespace recorder_cloud
