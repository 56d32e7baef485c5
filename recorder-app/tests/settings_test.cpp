/*
 * Checks how a key=value settings file is parsed, located, loaded and saved, mostly against real
 * files in throwaway folders. The pure rules for text and paths are tables of inputs and expected
 * results, while the lookup cases set the environment through ScopedEnv for as long as each scope
 * lasts. The save tests seed a folder, write through a sibling temporary file that is then
 * renamed, and compare the exact bytes left on disk. The failure cases look at both the returned
 * error and the files that remain.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support/files.h"
#include "test_support/scoped_env.h"
#include "trevalon/settings.h"

using namespace trevalon;
namespace fs = std::filesystem;
using test_support::ScopedEnv;
using Pairs = std::vector<std::pair<std::string, std::string>>;

namespace {

using test_support::read_file;

// Owns a fresh folder for one test and deletes it with its contents at scope exit, including when
// an ASSERT returns early.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "trevalon-settings.XXXXXX").string();
        // mkdtemp overwrites the X's in place, which is why it gets a mutable string. On failure
        // path_ stays empty.
        if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports a failed removal instead of throwing from the
        // destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const char* name) const { return path_ / name; }

  private:
    fs::path path_;
};

// Replaces any existing content. Binary mode keeps \r\n and invalid UTF-8 bytes exactly as given,
// and the stream closes on return, so the text can be read back at once. The parent folder must
// already exist.
void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Names only, in whatever order the system lists them, so a direct comparison suits folders with
// at most one entry.
std::vector<fs::path> folder_entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(folder)) entries.push_back(e.path().filename());
    return entries;
}

}  // namespace

// The first '=' splits a line, so "a=b=c" gives key a and value b=c. An empty key drops the line,
// but an empty value is kept. Duplicates stay in file order here: b appears twice, and it is
// loading that lets the last one win.
TEST(ParseSettings, KeepsEntriesAndSkipsEverythingElse) {
    struct Case {
        std::string text;
        Pairs entries;
    } cases[] = {
        {"marker_shortcut = control+F8\n", {{"marker_shortcut", "control+F8"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"=x\n", {}},
        {"  =x\n", {}},
        {"# marker_shortcut=F9\n", {}},
        {"   #k=v\n", {}},
        {"justaword\n", {}},
        {"\n\n   \n", {}},
        {"k=\n", {{"k", ""}}},
        {"k=v\r\nl=w\r\n", {{"k", "v"}, {"l", "w"}}},
        // Unicode blanks (no-break space, em space, ideographic space) are trimmed too.
        {"\u00a0k\u2003=\u3000v\u00a0\n", {{"k", "v"}}},
        {"k=v#not a comment\n", {{"k", "v#not a comment"}}},
        {"b=2\na=1\nb=3", {{"b", "2"}, {"a", "1"}, {"b", "3"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_settings(c.text), c.entries) << c.text;
}

// Only the last extension of the file name is replaced: a.b.c becomes a.b.txt.tmp. A leading dot
// does not start an extension, nor does a dot in a folder name.
TEST(SettingsTempPath, ReplacesTheExtensionWithTxtTmp) {
    struct Case {
        const char* path;
        const char* temp;
    } cases[] = {
        // Backslashes are plain characters here: the whole text is the file name.
        {"C:\\conf\\app.ini", "C:\\conf\\app.txt.tmp"},
        {"/x/settings.txt", "/x/settings.txt.tmp"},
        {"/x/settings", "/x/settings.txt.tmp"},
        {"/x/.settings", "/x/.settings.txt.tmp"},
        {"/x/a.b.c", "/x/a.b.txt.tmp"},
        {"/x.d/conf", "/x.d/conf.txt.tmp"},
        {"settings.txt", "settings.txt.tmp"},
    };
    for (const auto& c : cases) EXPECT_EQ(settings_temp_path(c.path).string(), c.temp) << c.path;
}

// MW_SETTINGS_FILE counts even when empty and then gives an empty path, not nullopt. An empty
// APPDATA is passed over instead, and a relative XDG_CONFIG_HOME or HOME is not used.
TEST(FindSettingsPath, FollowsTheVariablesInOrder) {
    struct Case {
        const char* settings_file;
        const char* appdata;
        const char* xdg;
        const char* home;
        std::optional<std::string> path;
    } cases[] = {
        {"/s/app.ini", "/ad", "/xdg", "/h", "/s/app.ini"},
        {"", "/ad", "/xdg", "/h", ""},
        {nullptr, "/ad", "/xdg", "/h", "/ad/Morwick Companion/settings.txt"},
        {nullptr, "", "/xdg", "/h", "/xdg/Morwick Companion/settings.txt"},
        {nullptr, nullptr, nullptr, "/h", "/h/.config/Morwick Companion/settings.txt"},
        {nullptr, nullptr, "rel", "/h", "/h/.config/Morwick Companion/settings.txt"},
        {nullptr, "", nullptr, nullptr, std::nullopt},
        {nullptr, nullptr, "", "", std::nullopt},
        {nullptr, nullptr, nullptr, "relative", std::nullopt},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so each row's variables end with its iteration.
        ScopedEnv a("MW_SETTINGS_FILE", c.settings_file), b("APPDATA", c.appdata),
            x("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
        auto path = find_settings_path();
        // Compared as optional text, which keeps "no path" distinct from "an empty path".
        std::optional<std::string> text;
        if (path) text = path->string();
        EXPECT_EQ(text, c.path) << (c.settings_file ? c.settings_file : "-") << " "
                                << (c.appdata ? c.appdata : "-") << " " << (c.xdg ? c.xdg : "-")
                                << " " << (c.home ? c.home : "-");
    }
}

TEST(LoadSettings, ReadsEntriesLaterValuesWin) {
    TempDir dir;
    write_file(dir / "s.txt",
               "# Réglages\n\nmarker_shortcut = control+F8\nunknown=kept\nmarker_shortcut=alt+F9\n"
               "noequals\n");
    EXPECT_EQ(load_settings(dir / "s.txt"),
              (Settings{{"marker_shortcut", "alt+F9"}, {"unknown", "kept"}}));
}

TEST(LoadSettings, EveryUnreadableFileGivesAnEmptyMap) {
    TempDir dir;
    // In UTF-8, \xe9 must be followed by continuation bytes and 't' is not one. The valid first
    // line is lost too: the file is refused as a whole.
    write_file(dir / "latin1.txt", "marker_shortcut=F9\nlabel=\xe9t\xe9\n");
    // The value alone fills the limit, so "k=" and the newline put the file three bytes over it.
    write_file(dir / "big.txt", "k=" + std::string(kMaxSettingsFileSize, 'v') + "\n");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");

    const std::optional<fs::path> paths[] = {
        std::nullopt,    fs::path(),   dir / "missing.txt",   dir / "latin1.txt",
        dir / "big.txt", dir / "fifo", fs::path("/dev/zero"), dir / "folder",
    };
    // A FIFO without a writer or /dev/zero would block or never end if they were read.
    for (const auto& path : paths)
        EXPECT_TRUE(load_settings(path).empty()) << (path ? path->string() : "none");
}

TEST(LoadSettings, AFileOfExactlyTheLimitIsRead) {
    TempDir dir;
    const std::string head = "k=";
    // Two bytes of head plus limit - 2 bytes of value make exactly the limit. A final newline
    // would go one byte past it.
    write_file(dir / "s.txt", head + std::string(kMaxSettingsFileSize - head.size(), 'v'));
    const Settings settings = load_settings(dir / "s.txt");
    ASSERT_EQ(settings.count("k"), 1u);
    EXPECT_EQ(settings.at("k").size(), kMaxSettingsFileSize - head.size());
}

TEST(WriteSettingsFile, WritesHeaderAndEntriesOnlyInKeyOrder) {
    TempDir dir;
    const fs::path path = dir / "s.txt";
    write_file(path, "# my comment\nzeta=1\n\nmarker_shortcut=F9\nmarker_shortcut=F10\njunk\n");
    Settings settings = load_settings(path);
    // The label is set before the shortcut, yet it is written after it: the output follows key
    // order, not the order of assignment.
    settings[kMarkerShortcutLabelKey] = "Ctrl+F8";
    settings[kMarkerShortcutKey] = "control+F8";
    ASSERT_TRUE(write_settings_file(path, settings).ok());
    EXPECT_EQ(read_file(path),
              "# Réglages du Morwick Companion\nmarker_shortcut=control+F8\n"
              "marker_shortcut_label=Ctrl+F8\nzeta=1\n");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"s.txt"}) << "no temporary left";
    EXPECT_EQ(load_settings(path), settings);
}

TEST(WriteSettingsFile, ReplacesAFileThatWasNotUtf8) {
    TempDir dir;
    const fs::path path = dir / "s.txt";
    // The byte \xff never occurs in UTF-8, so loading gives nothing and the old entry is absent
    // from the saved file.
    write_file(path, "old=\xff\xfe\n");
    Settings settings = load_settings(path);
    EXPECT_TRUE(settings.empty());
    settings[kMarkerShortcutKey] = "F9";
    ASSERT_TRUE(write_settings_file(path, settings).ok());
    EXPECT_EQ(read_file(path), "# Réglages du Morwick Companion\nmarker_shortcut=F9\n");
}

TEST(WriteSettingsFile, CreatesMissingFolders) {
    TempDir dir;
    const fs::path path = dir.path() / "a" / "b" / "app.ini";
    ASSERT_TRUE(write_settings_file(path, {{"k", "v"}}).ok());
    EXPECT_EQ(read_file(path), "# Réglages du Morwick Companion\nk=v\n");
    // The temporary name drops .ini, hence app.txt.tmp rather than app.ini.tmp.
    EXPECT_FALSE(fs::exists(dir.path() / "a" / "b" / "app.txt.tmp"));
}

TEST(WriteSettingsFile, FailuresGiveTheirText) {
    TempDir dir;
    {
        // Nothing usable is left in the environment, so the lookup gives nullopt and the save
        // reports its fixed message.
        ScopedEnv a("MW_SETTINGS_FILE", nullptr), b("APPDATA", ""), x("XDG_CONFIG_HOME", nullptr),
            h("HOME", nullptr);
        auto result = write_settings_file(find_settings_path(), {{"k", "v"}});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "aucun dossier de réglages (HOME/APPDATA absent)");
    }
    // A file where a folder should be.
    write_file(dir / "file", "x");
    // The parent of s.txt is a regular file, so no folder can be made there. Only a non-empty
    // message is required.
    auto blocked = write_settings_file(dir.path() / "file" / "s.txt", {{"k", "v"}});
    ASSERT_FALSE(blocked.ok());
    EXPECT_FALSE(blocked.error().empty());
    EXPECT_EQ(read_file(dir / "file"), "x");
}

TEST(WriteSettingsFile, AnEmptyPathFailsWithoutWritingAnything) {
    TempDir dir;
    const fs::path before = fs::current_path();
    // A file written under a relative name would land in this empty folder, where the last check
    // would see it.
    fs::current_path(dir.path());
    std::optional<fs::path> path;
    {
        ScopedEnv a("MW_SETTINGS_FILE", "");
        path = find_settings_path();
    }
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(load_settings(path).empty());
    auto result = write_settings_file(path, {{"k", "v"}});
    // Restored before the result is asserted, since a failing ASSERT leaves the test at once.
    fs::current_path(before);
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().empty());
    EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST(WriteSettingsFile, AFailedRenameKeepsTheTemporaryFile) {
    TempDir dir;
    // A folder with something inside cannot be replaced by a file.
    const fs::path path = dir / "s.txt";
    // The temporary file beside it can still be written; only the rename onto this non-empty
    // folder fails.
    fs::create_directory(path);
    write_file(path / "inside", "x");
    auto result = write_settings_file(path, {{"k", "v"}});
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().empty());
    EXPECT_EQ(read_file(dir / "s.txt.tmp"), "# Réglages du Morwick Companion\nk=v\n");
    EXPECT_EQ(read_file(path / "inside"), "x");
}

TEST(WriteSettingsFile, ASaveKilledBeforeTheRenameLeavesThePreviousFile) {
    TempDir dir;
    const fs::path path = dir / "s.txt";
    const std::string previous = "# Réglages du Morwick Companion\nmarker_shortcut=F9\n";
    write_file(path, previous);

    // The child sends one byte through this pipe from the hook, telling the parent that the save
    // has stopped just before the rename.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        (void)write_settings_file(path, {{"marker_shortcut", "control+F10"}}, [&] {
            const char byte = 1;
            (void)!write(ready[1], &byte, 1);
            // pause returns after a handled signal, so the loop keeps the child here until it is
            // killed.
            for (;;) pause();
        });
        // _exit skips destructors, so the child cannot delete the folder the parent still uses. A
        // normal exit would also fail the WIFSIGNALED check.
        _exit(3);  // the hook never returns
    }
    // With the parent's write end closed, read returns 0 if the child dies early instead of
    // blocking forever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child never reached the rename";
    close(ready[0]);
    // SIGKILL cannot be caught, so no cleanup code runs in the child.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(read_file(path), previous);
    EXPECT_EQ(load_settings(path), (Settings{{"marker_shortcut", "F9"}}));
    // The next save goes through over the stale temporary file.
    ASSERT_TRUE(write_settings_file(path, {{"marker_shortcut", "control+F10"}}).ok());
    EXPECT_EQ(load_settings(path), (Settings{{"marker_shortcut", "control+F10"}}));
    EXPECT_FALSE(fs::exists(dir / "s.txt.tmp"));
}
