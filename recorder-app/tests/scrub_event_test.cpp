// The cleaning of a report before it is sent: no machine name, "~" for the home folder in
// every text, secrets filtered by field name.
#include <gtest/gtest.h>

#include "trevalon/scrub_event.h"

using recorder_reports::Breadcrumb;
using recorder_reports::Event;
using recorder_reports::Exception;
using recorder_reports::Frame;
using trevalon::scrub_event;

namespace {

// Given to scrub_event as an argument, so the tests do not depend on the HOME of the machine.
const std::string kHome = "/home/joueur";

// Puts the home folder into the message, an exception, a stack frame, a breadcrumb and the extra
// fields, next to secrets and harmless values that must survive.
Event full_event() {
    Event e;
    e.server_name = "pc-de-joueur";
    e.message = "ouverture de /home/joueur/Vidéos/a.mp4 impossible";
    e.logger = "trevalon";
    e.exceptions.push_back(Exception{
        "std::runtime_error",
        "fichier /home/joueur/x introuvable",
        {Frame{"main", 0x10, "/home/joueur/bin/trevalon"}, Frame{"f", 0x20, "/usr/lib/libc.so"}}});
    e.breadcrumbs.push_back(Breadcrumb{
        1.0,
        "info",
        "trevalon",
        "dossier /home/joueur/Vidéos",
        {{"path", "/home/joueur/Vidéos"}, {"access_token", "abc"}, {"code_verifier", "v"}}});
    e.extra = {{"file", "/home/joueur/a.mp4"}, {"code", "12345"}, {"encoder", "libx264"}};
    return e;
}

}  // namespace

TEST(ScrubEvent, HomeFolderGoesEverywhereAndSecretsAreFiltered) {
    Event e = scrub_event(kHome, full_event());
    EXPECT_FALSE(e.server_name);
    EXPECT_EQ(*e.message, "ouverture de ~/Vidéos/a.mp4 impossible");
    EXPECT_EQ(*e.exceptions[0].value, "fichier ~/x introuvable");
    EXPECT_EQ(e.exceptions[0].frames[0].package, "~/bin/trevalon");
    // A package outside the home folder must come through unchanged.
    EXPECT_EQ(e.exceptions[0].frames[1].package, "/usr/lib/libc.so");
    const auto& crumb = e.breadcrumbs.at(0);
    EXPECT_EQ(crumb.message, "dossier ~/Vidéos");
    EXPECT_EQ(crumb.data.at("path"), "~/Vidéos");
    EXPECT_EQ(crumb.data.at("access_token"), "[filtered]");
    EXPECT_EQ(crumb.data.at("code_verifier"), "[filtered]");
    EXPECT_EQ(e.extra.at("file"), "~/a.mp4");
    // The value 12345 looks harmless: it is filtered because of its field name "code", while
    // "encoder" keeps its value.
    EXPECT_EQ(e.extra.at("code"), "[filtered]");
    EXPECT_EQ(e.extra.at("encoder"), "libx264");

    // Without a home folder only the machine name and the secrets go.
    Event bare = scrub_event(std::nullopt, full_event());
    EXPECT_FALSE(bare.server_name);
    // scrub_event was given a separate event, so a fresh full_event() supplies the unaltered text
    // to compare with.
    EXPECT_EQ(bare.message, full_event().message);
    EXPECT_EQ(bare.extra.at("file"), "/home/joueur/a.mp4");
    EXPECT_EQ(bare.extra.at("code"), "[filtered]");
}

// Names are judged by their words, whether split by underscores or by capitals: "authCode" and
// "invite_code" are both secret. A plain search for "code" would be wrong, since "encoder",
// "codec" and "decode_ms" contain it and must stay readable.
TEST(ScrubEvent, SecretFieldNames) {
    struct Case {
        const char* name;
        bool secret;
    } cases[] = {{"token", true},           {"access_token", true}, {"refreshToken", true},
                 {"code_verifier", true},   {"codeVerifier", true}, {"code", true},
                 {"invite_code", true},     {"authCode", true},     {"signature", true},
                 {"grant_signature", true}, {"encoder", false},     {"codec", false},
                 {"path", false},           {"version", false},     {"decode_ms", false}};
    // Printing the name tells which row failed, as the loop goes on after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(trevalon::is_secret_field(c.name), c.secret) << c.name;
}
