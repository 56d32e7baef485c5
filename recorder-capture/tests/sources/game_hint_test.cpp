// Game hints: text cleaning, locating a Steam library in a path, reading app manifests, the
// manifest search in a real directory tree, and the executable of a process.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recorder_capture/game_hint.h"
#include "recorder_capture/process_image.h"

using namespace recorder_capture;
namespace fs = std::filesystem;

namespace {

// Appends n copies of s, whatever its length in bytes: 300 copies of a two-byte character give 600
// bytes.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A temporary folder removed with everything in it.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the final name over the X characters, so it needs a writable string and
        // not a literal.
        std::string tmpl = (fs::temp_directory_path() / "trevalon-hint.XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Creates the missing parent folders first, so one call can place a file deep in a new tree.
void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Takes the folder name first and the application number second, although the text it builds has
// them the other way round.
std::string manifest(std::string_view installdir, std::string_view appid) {
    return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::string(appid) +
           "\"\n\t\"installdir\"\t\t\"" + std::string(installdir) + "\"\n}\n";
}

// The manifest names of a folder in the order the file system lists them.
std::vector<std::string> listing_order(const fs::path& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (const dirent* e = readdir(d)) {
        // The name is copied because the next readdir may overwrite the entry. The names stay
        // unsorted on purpose: their order is what the caller needs.
        std::string n = e->d_name;
        if (n.starts_with("appmanifest_")) names.push_back(n);
    }
    closedir(d);
    return names;
}

}  // namespace

TEST(ClipName, TrimsUnicodeWhiteSpaceAndKeeps255Characters) {
    struct Case {
        const char* what;
        std::string in;
        std::optional<std::string> out;
    };
    // Blanks are trimmed, the text is cut to 255 characters, then the end is trimmed again. With
    // 254 letters, a space and "yy", the cut keeps the space as character 255 and the second trim
    // removes it, leaving 254. A text with nothing left gives no value.
    const Case cases[] = {
        {"empty", "", std::nullopt},
        {"only spaces", "    ", std::nullopt},
        {"only Unicode blanks", "\u00a0\u3000\t\u2028", std::nullopt},
        {"two spaces each side", "  Jeu  ", "Jeu"},
        {"inner white space kept", "\u2003A  B\u00a0", "A  B"},
        {"300 letters", std::string(300, 'x'), std::string(255, 'x')},
        {"300 é: characters, not bytes", repeat("é", 300), repeat("é", 255)},
        {"cut after trimming", "   " + std::string(256, 'y'), std::string(255, 'y')},
        {"cut on a blank", std::string(254, 'x') + " yy", std::string(254, 'x')},
        {"cut on blanks of Unicode", "\u3000" + std::string(252, 'x') + "\u2003\u00a0\u3000z",
         std::string(252, 'x')},
        {"cut just before a blank", std::string(255, 'x') + " y", std::string(255, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(clip_name(c.in), c.out) << c.what;
    // 255 characters of two bytes each make 510 bytes, so the limit counts characters.
    EXPECT_EQ(clip_name(repeat("é", 300))->size(), 510u);
}

TEST(LocateSteamGame, FindsTheLibraryNearestToTheExecutable) {
    struct Case {
        const char* path;
        std::optional<SteamGameLocation> expected;
    };
    // The two folder names must be whole, adjacent path components in any letter case, with a
    // component after them for the game. When a path holds two such pairs, the one nearest the
    // executable wins, so the third path gives "Inner". The library path is returned with its own
    // spelling.
    const Case cases[] = {
        {"/srv/SteamLibrary/steamapps/common/Some Game/bin/game",
         SteamGameLocation{"/srv/SteamLibrary/steamapps", "Some Game"}},
        {"/mnt/Games/SteamApps/Common/Other Game/bin/other",
         SteamGameLocation{"/mnt/Games/SteamApps", "Other Game"}},
        {"/a/steamapps/common/Outer/steamapps/common/Inner/run",
         SteamGameLocation{"/a/steamapps/common/Outer/steamapps", "Inner"}},
        {"/a/STEAMAPPS/COMMON/game", SteamGameLocation{"/a/STEAMAPPS", "game"}},
        {"steamapps/common/Rel/x", SteamGameLocation{"steamapps", "Rel"}},
        {"/opt/Foo/foo", std::nullopt},
        {"/home/u/steamapps/common", std::nullopt},
        {"/home/u/steamapps/x/common/game", std::nullopt},
        {"/home/u/steamappsX/common/game", std::nullopt},
        {"common/game", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(locate_steam_game(c.path), c.expected) << c.path;

    // A game folder whose name is not UTF-8 is passed over for an earlier match.
    EXPECT_EQ(locate_steam_game("/l/steamapps/common/G/steamapps/common/\xff/x"),
              (SteamGameLocation{"/l/steamapps", "G"}));
}

TEST(ParseAppManifest, ReadsTheFirstInstalldirAndTheFirstValidAppid) {
    struct Case {
        const char* what;
        std::string text;
        AppManifest expected;
    };
    // The first installdir wins, but an invalid appid is skipped and a later valid one is taken.
    // An appid may carry a plus sign but no minus, blank or letter, and 4294967296, one more than
    // 32 bits hold, is refused instead of wrapping to 0. In a value each pair of backslashes
    // becomes one and a single one stays, so three and four both end up as two.
    const Case cases[] = {
        {"usual layout", manifest("some game", "12345"), {"some game", 12345}},
        {"keys without case", "\"AppID\" \"7\"\n\"InstallDir\" \"G\"", {"G", 7}},
        {"CRLF lines", "\"appid\"\t\"5\"\r\n\"installdir\"\t\"G\"\r\n", {"G", 5}},
        {"value to the end without a fourth quote", "\"installdir\" \"Open End", {"Open End", {}}},
        {"fewer than three quotes", "\"installdir\" G\n\"appid\" 5", {}},
        {"first installdir wins", "\"installdir\" \"A\"\n\"installdir\" \"B\"", {"A", {}}},
        {"plus sign", "\"appid\" \"+42\"", {{}, 42}},
        {"minus sign", "\"appid\" \"-42\"", {}},
        {"leading space", "\"appid\" \" 42\"", {}},
        {"trailing letter", "\"appid\" \"42a\"", {}},
        {"empty value", "\"appid\" \"\"", {}},
        {"largest value", "\"appid\" \"4294967295\"", {{}, 4294967295u}},
        {"too large", "\"appid\" \"4294967296\"", {}},
        {"invalid appid then a valid one", "\"appid\" \"x\"\n\"appid\" \"9\"", {{}, 9}},
        {"two backslashes", "\"installdir\" \"a\\\\b\"", {"a\\b", {}}},
        {"three backslashes", "\"installdir\" \"a\\\\\\b\"", {"a\\\\b", {}}},
        {"four backslashes", "\"installdir\" \"a\\\\\\\\b\"", {"a\\\\b", {}}},
        {"longer key is another key", "\"appids\" \"5\"\n\"installdirs\" \"G\"", {}},
        {"nested braces ignored", "\"x\"\n{\n\t\"y\"\n\t{\n\t\t\"appid\" \"3\"\n\t}\n}", {{}, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_app_manifest(c.text), c.expected) << c.what;
}

TEST(FindSteamAppId, MatchesTheManifestOfTheGameFolderIgnoringCase) {
    TempDir tmp;
    const fs::path steamapps = tmp.path() / "Games" / "SteamApps";
    // The folder is "Other Game" while the manifest of number 12345 says "other game", so the
    // match depends on ignoring case.
    const fs::path exe = steamapps / "Common" / "Other Game" / "bin" / "other";
    write_file(exe, "binary");
    write_file(steamapps / "appmanifest_1.acf", manifest("Unrelated", "1"));
    write_file(steamapps / "appmanifest_12345.acf", manifest("other game", "12345"));
    // This entry and the next two name the right game folder, so each could win if its file name
    // or its encoding were accepted. The extension must be in lower case, the prefix must be exact
    // and the text must be UTF-8.
    write_file(steamapps / "appmanifest_2.ACF", manifest("Other Game", "2"));
    write_file(steamapps / "notamanifest_3.acf", manifest("Other Game", "3"));
    write_file(steamapps / "appmanifest_4.acf", manifest("Other Game", "4") + "\xff");  // not UTF-8
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. Its owner
    // may read it, so permissions are not what keeps the search out.
    ASSERT_EQ(mkfifo((steamapps / "appmanifest_5.acf").c_str(), 0600), 0);  // must not block
    fs::create_directories(steamapps / "appmanifest_6.acf");

    EXPECT_EQ(find_steam_app_id(exe.string()), 12345u);
    EXPECT_EQ(find_steam_app_id((tmp.path() / "elsewhere" / "other").string()), std::nullopt);
    const fs::path missing_library = tmp.path() / "gone" / "steamapps" / "common" / "G" / "g";
    // The path has the right shape but its library does not exist, which gives no value rather
    // than an exception.
    EXPECT_EQ(find_steam_app_id(missing_library.string()), std::nullopt);
}

TEST(FindSteamAppId, TheFirstMatchingManifestInListingOrderDecides) {
    TempDir tmp;
    const fs::path steamapps = tmp.path() / "steamapps";
    const fs::path exe = steamapps / "common" / "G" / "g";
    write_file(exe, "binary");
    write_file(steamapps / "appmanifest_a.acf", manifest("G", "111"));
    write_file(steamapps / "appmanifest_b.acf", manifest("g", "222"));
    write_file(steamapps / "appmanifest_c.acf", "\"installdir\" \"G\"\n\"appid\" \"bad\"");

    // The file system decides the order and it can differ from one machine to another, so the
    // expected number is worked out from the real listing. All three manifests match the folder
    // "G", since case is ignored.
    const auto order = listing_order(steamapps);
    ASSERT_EQ(order.size(), 3u);
    // Stays empty when the manifest with the bad appid is listed first: the search stops at the
    // first matching folder name and does not move on to a valid number.
    std::optional<std::uint32_t> expected;
    if (order[0] == "appmanifest_a.acf") expected = 111;
    if (order[0] == "appmanifest_b.acf") expected = 222;
    // appmanifest_c.acf first: its installdir matches, its appid is invalid, the search ends.
    EXPECT_EQ(find_steam_app_id(exe.string()), expected);
}

TEST(ProcessImage, IsTheExecutableOfALiveProcessOnly) {
    char self[4096] = {};
    // readlink writes no terminator. One byte is held back and the buffer starts zeroed, so the
    // path is always a terminated string.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(process_image_path(static_cast<std::uint32_t>(getpid())), std::string(self));
    EXPECT_EQ(process_image_path(0), std::nullopt);
    // This number is above the highest process number Linux gives out, so no live process can have
    // it.
    EXPECT_EQ(process_image_path(0x7ffffffe), std::nullopt);
}

TEST(DetectGameHint, ReadsTheExecutableOfTheProcess) {
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string exe_name = fs::path(self).filename().string();

    GameHint with_pid =
        detect_game_hint("  Partie  ", "Appli", static_cast<std::uint32_t>(getpid()));
    // The title is trimmed and the executable is reduced to its file name. The last field is empty
    // because the test program does not run from a Steam library.
    EXPECT_EQ(with_pid, (GameHint{"Partie", "Appli", exe_name, std::nullopt}));

    EXPECT_EQ(detect_game_hint("Partie", "", std::nullopt),
              (GameHint{"Partie", std::nullopt, std::nullopt, std::nullopt}));
    // A process that cannot be read still gives the texts.
    EXPECT_EQ(detect_game_hint("Partie", "Appli", 0x7ffffffe),
              (GameHint{"Partie", "Appli", std::nullopt, std::nullopt}));
    // A blank title and an empty application name count as missing, so with no process the hint
    // has nothing in it.
    EXPECT_TRUE(detect_game_hint(" ", "", std::nullopt).is_empty());
}
