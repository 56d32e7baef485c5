/*
 * Checks the marker hotkey from text to event: reading and writing combinations, the labels shown
 * for them, the choice between environment, settings and default, and the handler that turns
 * presses into channel events. Most tests are tables whose rows name a key in text, which the key
 * helper resolves to the number used in ids. One test sends each key through hotkey_text and
 * read_hotkey_text to show that the two agree. The last tests cover the state left behind when no
 * hotkey manager exists, so no display is needed here.
 */
#include <gtest/gtest.h>

#include <set>

#include "recorder_support/clock.h"
#include "test_support/scoped_env.h"
#include "trevalon/hotkey_text.h"
#include "trevalon/marker_hotkey.h"

using namespace trevalon;
namespace x11 = platform::x11;
using test_support::ScopedEnv;

namespace {

constexpr std::uint32_t kAlt = x11::kHotkeyAlt, kCtrl = x11::kHotkeyControl,
                        kMeta = x11::kHotkeyMeta, kShift = x11::kHotkeyShift;

// An unknown name fails the test but does not stop it; the default key returned then lets the
// remaining rows run.
HotkeyKey key(const char* name) {
    auto k = x11::hotkey_key_from_name(name);
    EXPECT_TRUE(k.has_value()) << name;
    return k.value_or(HotkeyKey{});
}

// Counts up from 1 until a number has no name, so it relies on key numbers having no gaps. A gap
// would silently shorten the list, which the minimum size checked in the round-trip test guards
// against.
std::vector<HotkeyKey> every_key() {
    std::vector<HotkeyKey> keys;
    for (std::uint16_t n = 1; !HotkeyKey{n}.name().empty(); ++n) keys.push_back(HotkeyKey{n});
    return keys;
}

}  // namespace

TEST(ParseMarkerHotkey, ReadsLabelsOrRefuses) {
    struct Case {
        const char* text;
        // Nothing means the text must be refused; comparing optionals covers both outcomes with
        // one check.
        std::optional<std::string> label;
    } cases[] = {
        {"control+F9", "Ctrl+F9"},
        {"  Ctrl + shift +  f8 ", "Ctrl+Maj+F8"},
        {"shift+control+alt+meta+Numpad7", "Ctrl+Alt+Maj+Win+Pavé 7"},
        {"alt+a", "Alt+A"},
        {"alt+KeyM", "Alt+M"},
        {"option+keym", "Alt+M"},
        {"CmdOrCtrl+1", "Ctrl+1"},
        {"commandorcontrol+Digit1", "Ctrl+1"},
        {"super+-", "Win+\u2212"},
        {"cmd+Space", "Win+Espace"},
        {"COMMAND+[", "Win+["},
        {"ctrl+'", "Ctrl+Quote"},
        {"alt+NumpadAdd", "Alt+Pavé Add"},
        {"ctrl+ctrl+F8", "Ctrl+F8"},
        {"F8", "F8"},
        {"Pause", "Pause"},
        {"PageDown", "Page suiv."},
        {"ctrl+F25", "Ctrl+F25"},
        {"\u3000F8\u00a0", "F8"},
        // Keys that may not stand alone.
        {"A", std::nullopt},
        {"shift+KeyA", std::nullopt},
        {"F25", std::nullopt},
        {"Escape", std::nullopt},
        // Not one combination.
        {"", std::nullopt},
        {"ctrl+", std::nullopt},
        {"+F8", std::nullopt},
        {"ctrl++F8", std::nullopt},
        {"ctrl+shift", std::nullopt},
        {"F8+F9", std::nullopt},
        {"ctrl+Nope", std::nullopt},
        {"ctrl+é", std::nullopt},
        {"hyper+F8", std::nullopt},
    };
    for (const auto& c : cases) {
        auto hotkey = parse_marker_hotkey(c.text);
        std::optional<std::string> label;
        if (hotkey) label = hotkey->label;
        EXPECT_EQ(label, c.label) << c.text;
        if (hotkey) {
            // The id is stored beside the modifiers and key it derives from, so the two must agree
            // for a press to be matched to its hotkey.
            EXPECT_EQ(hotkey->id, hotkey->combination().id()) << c.text;
        }
    }
}

// The written order is shift, control, alt, meta, whatever the order of the flags. Labels use
// another order, Ctrl, Alt, Maj, Win, so the two texts are not interchangeable.
TEST(HotkeyText, WritesModifierWordsInOrder) {
    struct Case {
        std::uint32_t modifiers;
        const char* key;
        const char* text;
    } cases[] = {
        {0, "F8", "F8"},
        {kCtrl, "F8", "control+F8"},
        {kAlt | kShift, "KeyA", "shift+alt+KeyA"},
        {kMeta | kAlt | kCtrl | kShift, "Numpad7", "shift+control+alt+meta+Numpad7"},
    };
    for (const auto& c : cases) EXPECT_EQ(hotkey_text({c.modifiers, key(c.key)}), c.text) << c.text;
}

TEST(HotkeyText, EveryKeyAndModifierSetReadsBackWithItsOwnId) {
    // Four sets stand for all sixteen: none, one, two and all four modifiers.
    const std::uint32_t modifier_sets[] = {0, kShift, kCtrl | kAlt, kMeta | kShift | kAlt | kCtrl};
    std::set<std::uint32_t> ids;
    for (HotkeyKey k : every_key()) {
        for (std::uint32_t mods : modifier_sets) {
            const HotkeyCombination combination{mods, k};
            EXPECT_EQ(read_hotkey_text(hotkey_text(combination)), combination)
                << hotkey_text(combination);
            // The modifiers fill the upper 16 bits and the key number the lower 16. With modifiers
            // 2 and key number 5, the id is 2 * 65536 + 5 = 131077.
            EXPECT_EQ(combination.id(), mods * 65536u + k.number);
            // insert reports false for an id already seen, so two combinations sharing an id fail
            // here.
            EXPECT_TRUE(ids.insert(combination.id()).second) << hotkey_text(combination);
        }
    }
    // Without this the loops above would pass on an empty or truncated key list.
    EXPECT_GE(every_key().size(), 100u);
}

// Function keys stand alone only up to F24; F25 and later need a modifier like ordinary typing
// keys. Shift does not count as that modifier, but Ctrl, Alt or Meta does, with or without Shift.
TEST(CheckHotkeyAlone, OnlyFunctionAndEditingKeysStandAlone) {
    for (const char* name : {"F1", "F13", "F24", "Pause", "ScrollLock", "PrintScreen", "Insert",
                             "Delete", "Home", "End", "PageUp", "PageDown"})
        EXPECT_TRUE(check_hotkey_alone(0, key(name)).ok()) << name;
    for (const char* name : {"F25", "F35", "Escape", "Space", "KeyA", "Digit1", "Enter", "Tab",
                             "ArrowUp", "Numpad7", "Backspace", "CapsLock"}) {
        auto alone = check_hotkey_alone(0, key(name));
        // Stops here on a wrongly accepted key, because error() below needs a failed result.
        ASSERT_FALSE(alone.ok()) << name;
        EXPECT_EQ(alone.error(),
                  "Ajoute Ctrl ou Alt à cette touche (seule, elle gênerait la saisie en jeu).");
        EXPECT_FALSE(check_hotkey_alone(kShift, key(name)).ok()) << "Shift is not enough";
        for (std::uint32_t mods : {kCtrl, kAlt, kMeta, kShift | kCtrl})
            EXPECT_TRUE(check_hotkey_alone(mods, key(name)).ok()) << name << " " << mods;
    }
}

// Key, Digit and Numpad prefixes are dropped or translated, some keys have their own French text
// or symbol, and names without one, such as Tab or Quote, are shown unchanged. Minus becomes
// U+2212 rather than the ASCII hyphen.
TEST(HotkeyLabel, KeyTextsAndModifierPrefixes) {
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"KeyA", "A"},
        {"Digit1", "1"},
        {"Numpad5", "Pavé 5"},
        {"NumpadAdd", "Pavé Add"},
        {"ArrowDown", "↓"},
        {"ArrowLeft", "←"},
        {"ArrowRight", "→"},
        {"ArrowUp", "↑"},
        {"Backspace", "Retour arrière"},
        {"Enter", "Entrée"},
        {"Space", "Espace"},
        {"Insert", "Inser"},
        {"Delete", "Suppr"},
        {"Home", "Début"},
        {"End", "Fin"},
        {"PageUp", "Page préc."},
        {"PageDown", "Page suiv."},
        {"Backquote", "`"},
        {"BracketLeft", "["},
        {"BracketRight", "]"},
        {"Backslash", "\\"},
        {"Comma", ","},
        {"Equal", "="},
        {"Period", "."},
        {"Semicolon", ";"},
        {"Slash", "/"},
        {"Minus", "\u2212"},
        {"ContextMenu", "Menu"},
        {"MetaLeft", "SuperLeft"},
        {"MetaRight", "SuperRight"},
        {"FnLock", "Fn"},
        {"Tab", "Tab"},
        {"Escape", "Escape"},
        {"Quote", "Quote"},
        {"F8", "F8"},
        {"PrintScreen", "PrintScreen"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_label_text(c.name), c.text) << c.name;

    EXPECT_EQ(modifier_label(kShift | kMeta | kAlt | kCtrl, "F8"), "Ctrl+Alt+Maj+Win+F8");
    EXPECT_EQ(modifier_label(kShift | kCtrl, "F8"), "Ctrl+Maj+F8");
    EXPECT_EQ(modifier_label(0, "F8"), "F8");
    const MarkerHotkey alt_minus = hotkey_label(kAlt, key("Minus"));
    EXPECT_EQ(alt_minus.label, "Alt+\u2212");
    EXPECT_EQ(alt_minus.id, kAlt * 65536u + key("Minus").number);

    const MarkerHotkey f8 = default_marker_hotkey();
    EXPECT_EQ(f8.label, "F8");
    EXPECT_EQ(f8.modifiers, 0u);
    EXPECT_EQ(f8.key, key("F8"));
}

// A usable environment value wins and locks the choice. An unusable one, whether a key that may
// not stand alone or a malformed text, is passed over without locking, and the settings are tried
// next. A stored label counts only if it is not empty and its shortcut is accepted; otherwise the
// label is derived, or F8 is used.
TEST(ChooseMarkerHotkey, EnvironmentThenSettingsThenF8) {
    struct Case {
        // A null pointer leaves the variable unset.
        const char* env;
        Settings settings;
        const char* label;
        bool locked;
    } cases[] = {
        {"control+F9", {{"marker_shortcut", "alt+KeyM"}}, "Ctrl+F9", true},
        {"A", {}, "F8", false},
        {"A", {{"marker_shortcut", "alt+KeyM"}}, "Alt+M", false},
        {"\xff+F9", {{"marker_shortcut", "alt+KeyM"}}, "Alt+M", false},
        {nullptr,
         {{"marker_shortcut", "alt+KeyM"}, {"marker_shortcut_label", "Alt+M (perso)"}},
         "Alt+M (perso)",
         false},
        {nullptr, {{"marker_shortcut", "alt+KeyM"}, {"marker_shortcut_label", ""}}, "Alt+M", false},
        {nullptr, {{"marker_shortcut", "shift+KeyA"}}, "F8", false},
        {nullptr, {{"marker_shortcut", "shift+KeyA"}, {"marker_shortcut_label", "X"}}, "F8", false},
        {nullptr, {{"marker_shortcut_label", "X"}}, "F8", false},
        {nullptr, {}, "F8", false},
    };
    for (const auto& c : cases) {
        ScopedEnv env("MW_MARKER_KEY", c.env);
        const MarkerHotkeyChoice choice = choose_marker_hotkey(c.settings);
        EXPECT_EQ(choice.hotkey.label, c.label) << (c.env ? c.env : "-");
        EXPECT_EQ(choice.locked, c.locked) << (c.env ? c.env : "-");
    }
    // The table compares only labels and locking, so this checks the modifiers, key and id behind
    // a label.
    ScopedEnv env("MW_MARKER_KEY", "control+F9");
    const MarkerHotkey chosen = choose_marker_hotkey({}).hotkey;
    EXPECT_EQ(chosen.modifiers, kCtrl);
    EXPECT_EQ(chosen.key, key("F9"));
    EXPECT_EQ(chosen.id, chosen.combination().id());
}

TEST(MarkerHotkeyHandler, APressBecomesAnEventAndARepaintReleasesNothing) {
    // The handler owns the sending end, while the wake callback refers to the local counter and
    // must not outlive it.
    auto [sender, events] = recorder_support::unbounded_channel<HotkeyEvent>();
    int wakes = 0;
    auto handler = marker_hotkey_handler(std::move(sender), [&] { ++wakes; });

    // A release is dropped before both steps: nothing is queued and the window is not woken.
    handler({77, x11::HotkeyPressState::Released});
    EXPECT_EQ(events.len(), 0u);
    EXPECT_EQ(wakes, 0);

    // Reading the clock on both sides of the call brackets the event's time exactly, with no
    // tolerance to tune.
    const std::uint64_t before = recorder_support::filetime_now();
    handler({42, x11::HotkeyPressState::Pressed});
    const std::uint64_t after = recorder_support::filetime_now();
    auto event = events.try_recv();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->id, 42u);
    EXPECT_GE(event->filetime(), before);
    EXPECT_LE(event->filetime(), after);
    // time_high holds the upper 32 bits of the 64-bit time that filetime() returns.
    EXPECT_EQ(event->time_high, static_cast<std::uint32_t>(event->filetime() >> 32));
    EXPECT_EQ(wakes, 1);

    events.close();
    handler({42, x11::HotkeyPressState::Pressed});  // nobody listens: no harm
    // The wake callback still runs when the receiver is closed and the event has nowhere to go.
    EXPECT_EQ(wakes, 2);
}

TEST(SetMarkerHotkey, WithoutAManagerFailsWithTheKeptError) {
    const HotkeyCombination f9{kCtrl, key("F9")};
    HotkeyState state;
    // Pretends F8 was registered before, so the check below shows that a failed change clears the
    // old registration instead of leaving it in place.
    state.registered = HotkeyCombination{0, key("F8")};
    auto failed = set_marker_hotkey(state, f9);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "raccourcis globaux indisponibles");
    EXPECT_FALSE(state.registered.has_value());

    // With no stored error the general message is returned; once one is stored, that more precise
    // reason takes its place.
    state.error = "aucun affichage X11";
    failed = set_marker_hotkey(state, f9);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "aucun affichage X11");
}

TEST(InitMarkerHotkey, WithoutADisplayTheWindowGoesOnWithoutHotkey) {
    // DISPLAY is removed so that creating the manager fails, while the key variable is still set:
    // choosing the hotkey and locking it must not depend on the manager.
    ScopedEnv display("DISPLAY", nullptr), key_env("MW_MARKER_KEY", "control+F9");
    MarkerHotkeyStart start = init_marker_hotkey({}, [] {});
    EXPECT_TRUE(start.marker_key_locked);
    EXPECT_EQ(start.state.current.label, "Ctrl+F9");
    EXPECT_EQ(start.state.manager, nullptr);
    ASSERT_TRUE(start.state.error.has_value());
    EXPECT_EQ(*start.state.error, "aucun affichage X11 : la variable DISPLAY n'est pas définie");
    EXPECT_FALSE(start.state.registered.has_value());
    EXPECT_FALSE(start.state.capturing);
    // The receiving end exists even without a manager, so the caller can poll it the same way in
    // both cases.
    EXPECT_TRUE(start.state.events);
}
