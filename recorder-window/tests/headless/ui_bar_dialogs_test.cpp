// The top bar's chip, the bug report form, the shortcut capture and the quit state machine,
// without a window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support/files.h"
#include "trevalon/ui/dialogs/bug_report.h"
#include "trevalon/ui/dialogs/quit_state.h"
#include "trevalon/ui/dialogs/shortcut_capture.h"
#include "trevalon/ui/look/formatters.h"
#include "trevalon/ui/panels/top_bar.h"

namespace trevalon::ui {
namespace {

using test_support::read_file;

using recorder_cloud::CaptureSessionState;
using recorder_engine::RecordingState;
namespace x11 = platform::x11;

// Sent and total bytes for a one-video upload. Nothing here keeps the first at or below the
// second, and the cases below use that with 300 of 200 and 0 of 0.
UploadIndicator sending(std::uint64_t done, std::uint64_t total) {
    return {UploadIndicator::Sending{done, total, 1}};
}

TEST(StateChip, FirstMatchingRowWins) {
    struct Case {
        const char* what;
        StateChipInput in;
        StateChip chip;
    };
    // The baseline has only a video source. With nothing else set it would reach the last row of
    // the priority order, so each case shows the effect of just the fields it changes.
    StateChipInput ready;
    ready.has_video_source = true;
    // Works on a copy of the baseline, so no case can leak its changes into the next one.
    auto with = [&](auto change) {
        StateChipInput in = ready;
        change(in);
        return in;
    };
    // Several cases satisfy two conditions at once, and that is what pins the order: a take beats
    // an upload, a stopping engine beats an upload, an upload beats a configuring engine, and
    // configuring beats a stopped session. Reordering the checks in state_chip breaks one of these
    // mixed cases.
    const Case cases[] = {
        {"session take before the engine records",
         with([](auto& in) {
             // elapsed_seconds stays unset here, so the chip shows REC without a time instead of a
             // made-up 00:00.
             in.take_in_progress = true;
             in.engine = RecordingState::Configuring;
         }),
         {"REC", std::nullopt, ChipStyle::Red}},
        {"take with its time",
         with([](auto& in) {
             in.take_in_progress = true;
             // 3725 s is 1 h, 2 min and 5 s. The upload set alongside must not replace the red
             // chip.
             in.elapsed_seconds = 3725;
             in.upload = sending(1, 2);
         }),
         {"REC", "1:02:05", ChipStyle::Red}},
        {"stopping beats uploads",
         with([](auto& in) {
             in.engine = RecordingState::Stopping;
             in.upload = sending(1, 2);
         }),
         {"Finalisation", std::nullopt, ChipStyle::Green}},
        {"upload finalising",
         with([](auto& in) { in.upload = UploadIndicator{UploadIndicator::Finalising{}}; }),
         {"Finalisation", std::nullopt, ChipStyle::Green}},
        {"upload preparing",
         with([](auto& in) {
             // The engine is configuring too, so this case fails if the engine's state is looked
             // at before the upload.
             in.upload = UploadIndicator{UploadIndicator::Preparing{}};
             in.engine = RecordingState::Configuring;
         }),
         {"Préparation", std::nullopt, ChipStyle::Green}},
        {"sending 40 %",
         with([](auto& in) { in.upload = sending(40, 100); }),
         {"Envoi 40 %", std::nullopt, ChipStyle::Green}},
        {"sending half a percent rounds up",
         with([](auto& in) { in.upload = sending(1, 200); }),
         {"Envoi 1 %", std::nullopt, ChipStyle::Green}},
        {"sent above total",
         with([](auto& in) { in.upload = sending(300, 200); }),
         {"Envoi 100 %", std::nullopt, ChipStyle::Green}},
        {"0 of 0 bytes",
         with([](auto& in) { in.upload = sending(0, 0); }),
         {"Envoi", std::nullopt, ChipStyle::Green}},
        {"configuring in a stopped session",
         with([](auto& in) {
             // Both fields would give an amber chip, but the text must come from the engine and
             // not from the stopped session.
             in.engine = RecordingState::Configuring;
             in.session_status = CaptureSessionState::Stopped;
         }),
         {"Configuration", std::nullopt, ChipStyle::Amber}},
        {"stopped session",
         with([](auto& in) { in.session_status = CaptureSessionState::Stopped; }),
         {"Prise arrêtée", std::nullopt, ChipStyle::Amber}},
        {"no source",
         with([](auto& in) { in.has_video_source = false; }),
         {"Aucune source", std::nullopt, ChipStyle::Amber}},
        {"lobby with a source",
         with([](auto& in) { in.session_status = CaptureSessionState::Lobby; }),
         {"Prêt", std::nullopt, ChipStyle::Green}},
    };
    for (const Case& c : cases) EXPECT_EQ(state_chip(c.in), c.chip) << c.what;
}

TEST(StateChip, ElapsedTimeFormsAndClock) {
    // Below one hour the form is MM:SS. From 3600 s on, an hour is put in front without a leading
    // zero, so 3599 gives 59:59 and 3600 gives 1:00:00.
    EXPECT_EQ(format_elapsed(0), "00:00");
    EXPECT_EQ(format_elapsed(3599), "59:59");
    EXPECT_EQ(format_elapsed(3600), "1:00:00");
    EXPECT_EQ(format_elapsed(3725), "1:02:05");
    EXPECT_EQ(format_elapsed(36000 + 59), "10:00:59");
    auto t0 = recorder_support::now();
    // Whole seconds are cut off, not rounded: 61.999 s counts as 61.
    EXPECT_EQ(elapsed_seconds(t0, t0 + std::chrono::milliseconds(61999)), 61u);
    // The start lies 5 s after the given time. The result stops at 0 instead of wrapping round to
    // a huge unsigned number.
    EXPECT_EQ(elapsed_seconds(t0 + std::chrono::seconds(5), t0), 0u);  // the clock went back
}

TEST(UploadPercent, OneRoundingRuleHalfAwayFromZero) {
    // A total of 0 must not be divided by. It yields 0 here, while the texts built on it leave the
    // percentage out altogether.
    EXPECT_EQ(upload_percent(0, 0), 0u);
    EXPECT_EQ(upload_percent(1, 200), 1u);      // 0.5
    EXPECT_EQ(upload_percent(199, 200), 100u);  // 99.5
    EXPECT_EQ(upload_percent(5, 1000), 1u);     // 0.5 again, another way to get there
    // 4 of 1000 is 0.4 % and rounds down, one byte below the 0.5 % that already shows as 1.
    EXPECT_EQ(upload_percent(4, 1000), 0u);
    // A sent count at the very top of the 64-bit range is still capped at 100.
    EXPECT_EQ(upload_percent(UINT64_MAX, 1), 100u);
    // The pair is bytes sent and bytes in total. The percentage is added only when the total is
    // known to be above zero, so both 0 of 0 and no pair at all give the bare text.
    EXPECT_EQ(quit_kicker(std::pair<std::uint64_t, std::uint64_t>{40, 100}),
              "Envoi en cours · 40 %");
    EXPECT_EQ(quit_kicker(std::pair<std::uint64_t, std::uint64_t>{0, 0}), "Envoi en cours");
    EXPECT_EQ(quit_kicker(std::nullopt), "Envoi en cours");
}

// --- bug report ---------------------------------------------------------------------------

BugReportForm open_form(std::string title, std::string description, bool omit = false) {
    // Fills the form as a user would have, and sets it open directly. Going through
    // open_bug_report would also clear the error, which the tests want to watch separately.
    BugReportForm f;
    f.title = std::move(title);
    f.description = std::move(description);
    f.open = true;
    // True means that only the system entry may leave with the report, with neither the other
    // technical entries nor the log lines.
    f.omit_technical_info = omit;
    return f;
}

TEST(BugReportForm, ValidationCountsCharactersAfterTrimming) {
    // Comfortably over the ten characters needed, so in the cases that use it only the title can
    // be refused.
    const std::string ok_description = "Ça plante au démarrage.";
    // The lengths sit on the limits. "  abcd  " has eight characters but four after trimming, one
    // too few. "  123456789 " followed by a line break trims to nine, again one too few. Ten é are
    // twenty bytes but exactly ten characters and pass. When both fields are too short, the
    // title's message is the one returned.
    struct Case {
        std::string title, description;
        // Empty means that the form is accepted.
        std::optional<std::string> error;
    } cases[] = {
        {"  abcd  ", ok_description, "Le titre doit faire au moins 5 caractères."},
        {"éèêëà", ok_description, std::nullopt},  // ten bytes, five letters
        {"\u00a0\tabcd\u3000", ok_description, "Le titre doit faire au moins 5 caractères."},
        {"Titre correct", "  123456789 \n", "Décrivez le problème en au moins 10 caractères."},
        {"abc", "court", "Le titre doit faire au moins 5 caractères."},  // title first
        {"Titre correct", "éééééééééé", std::nullopt},
    };
    for (const Case& c : cases) {
        BugReportForm form;
        form.title = c.title;
        form.description = c.description;
        // The result holds either the refusal text or, as its first alternative, a pair whose
        // first part is the cleaned title.
        auto result = check_bug_report(form);
        if (c.error) {
            // This has to stop the test, because std::get on the wrong alternative below would
            // throw.
            ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.title;
            EXPECT_EQ(std::get<std::string>(result), *c.error) << c.title;
        } else {
            ASSERT_FALSE(std::holds_alternative<std::string>(result)) << c.title;
            // An accepted title comes back trimmed, so callers send this value and not the raw
            // field.
            EXPECT_EQ(std::get<0>(result).first, std::string(trim_spaces(c.title)));
        }
    }
    // Only the two ends are trimmed; the space between the letters stays.
    EXPECT_EQ(trim_spaces("  a b \n"), "a b");
    // Unicode spaces such as U+2003 count as blank, so a text made only of them becomes empty.
    EXPECT_EQ(trim_spaces(" \u2003"), "");
    // The cut is made after three characters, which here are five bytes. Cutting by bytes could
    // split an accented letter and leave invalid UTF-8.
    EXPECT_EQ(clip_chars("aéèz", 3), "aéè");
    EXPECT_EQ(clip_chars("abc", 5), "abc");
    // 120 one-byte letters and one two-byte letter are 122 bytes but 121 characters.
    EXPECT_EQ(count_chars(std::string(120, 'x') + "é"), 121u);
}

// Owns what TechnicalInputs only points to. Each test changes these fields and calls inputs()
// again, so technical_info sees the current values.
struct TechFixture {
    recorder_capture::SourceList sources;
    recording_config::RecordingConfig choices;
    std::optional<std::string> encoder;
    std::optional<recorder_cloud::CaptureSession> session;
    // The returned struct holds addresses of this fixture's members, so it must not be used after
    // the fixture is gone.
    TechnicalInputs inputs() const {
        TechnicalInputs in;
        in.engine = RecordingState::Idle;
        in.profile = "Balanced";
        in.sources = &sources;
        in.choices = &choices;
        in.encoder_line = &encoder;
        in.session = &session;
        return in;
    }
};

// std::map iterates in the byte order of its keys, so the result is sorted and can be compared
// with a written list.
std::vector<std::string> keys(const std::map<std::string, std::string>& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
}

TEST(BugReportForm, TechnicalInformationMap) {
    TechFixture f;
    auto now = recorder_support::now();
    std::vector<std::string> logs = {"ligne ~/x"};

    // Nothing chosen yet: only the entries that always exist.
    BugReportForm form = open_form("Titre correct", "Une description assez longue");
    // The system text is passed apart from the technical map, and the send step adds it as the
    // "OS" entry. A successful call also marks the form as sending.
    auto report =
        begin_bug_report_send(form, "linux x86_64", technical_info(f.inputs()), logs, now);
    ASSERT_TRUE(report);
    EXPECT_EQ(keys(report->context),
              (std::vector<std::string>{"Engine", "OS", "Profile", "Video"}));
    // These are the values of a default-constructed RecordingConfig, so changing a default there
    // changes this text.
    EXPECT_EQ(report->context["Video"], "max 1920×1080 @ 30 FPS · Hevc VeryFast · 4500 kbit/s");
    EXPECT_EQ(report->context["Engine"], "Idle");
    EXPECT_EQ(report->app_version, "0.4.1");
    EXPECT_EQ(report->logs, logs);
    EXPECT_TRUE(form.sending);

    // Everything present, in byte order of the keys.
    f.sources.video_sources.push_back(
        {"Autre", std::nullopt, recorder_capture::CaptureSource::window(7), 800, 600});
    // The monitor is deliberately second in the list: the entry must be found by comparing
    // sources, not by taking the first one.
    f.sources.video_sources.push_back(
        {"DP-1", std::nullopt, recorder_capture::CaptureSource::monitor(3), 2560, 1440});
    f.choices.video_source = recorder_capture::CaptureSource::monitor(3);
    f.encoder = "libx265 · 1920×1080 · 30 FPS";
    f.session = recorder_cloud::CaptureSession{};
    f.session->id = "cs_1";
    f.session->status = CaptureSessionState::Stopped;
    // Two blank participants are enough, since only their number reaches the text.
    f.session->participants.resize(2);
    auto info = technical_info(f.inputs());
    // Added by hand so that the map is complete. The same map is handed to the send with the
    // technical information left out further down.
    info["OS"] = "linux x86_64";
    // Byte order puts "Encoder" before "Engine" because c comes before g, and "Video" before
    // "Video source" because it is its prefix.
    EXPECT_EQ(keys(info), (std::vector<std::string>{"Capture session", "Encoder", "Engine", "OS",
                                                    "Profile", "Video", "Video source"}));
    EXPECT_EQ(info["Video source"], "Écran · DP-1 · 2560×1440");
    EXPECT_EQ(info["Capture session"], "cs_1 (Stopped, 2 players)");
    EXPECT_EQ(info["Encoder"], "libx265 · 1920×1080 · 30 FPS");

    // A chosen source that is no longer listed is left out.
    f.choices.video_source = recorder_capture::CaptureSource::window(99);
    EXPECT_FALSE(technical_info(f.inputs()).contains("Video source"));

    // The box unticked: only the system, no log lines.
    BugReportForm bare = open_form("Titre correct", "Une description assez longue", true);
    // All seven entries and the log line are passed in on purpose: it is begin_bug_report_send
    // that strips them, so callers need not filter first.
    auto plain = begin_bug_report_send(bare, "linux x86_64", info, logs, now);
    ASSERT_TRUE(plain);
    EXPECT_EQ(keys(plain->context), std::vector<std::string>{"OS"});
    EXPECT_TRUE(plain->logs.empty());

    // This reads the machine the test runs on, so only the beginning of the text can be checked.
    EXPECT_TRUE(os_entry().starts_with("linux ")) << os_entry();
}

TEST(BugReportForm, AnswersAndTheWaitLimit) {
    auto now = recorder_support::now();

    // The title is padded to show that the request gets the trimmed text while the form keeps
    // exactly what was typed.
    BugReportForm form = open_form("  Titre correct ", "Une description assez longue", true);
    auto r = begin_bug_report_send(form, "os", {}, {}, now);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title, "Titre correct");

    // With the form still open, the failure goes into form.error and nothing is returned. A
    // returned text would be shown a second time, as a notice.
    EXPECT_FALSE(on_bug_report_failed(form, "Le service ne répond pas."));
    EXPECT_FALSE(form.sending);
    EXPECT_EQ(form.error, "Le service ne répond pas.");
    open_bug_report(form);  // reopening keeps the texts, drops the message
    EXPECT_FALSE(form.error);
    EXPECT_EQ(form.title, "  Titre correct ");

    // A second send is possible because the failure cleared the sending flag and left the texts in
    // place.
    ASSERT_TRUE(begin_bug_report_send(form, "os", {}, {}, now));
    // Success hands back the thank-you text for a notice and resets the whole form, so the next
    // report starts blank.
    EXPECT_EQ(on_bug_report_sent(form, 42), "Merci ! Votre signalement n° 42 est bien arrivé.");
    EXPECT_FALSE(form.open || form.sending || form.omit_technical_info);  // box ticked again
    EXPECT_TRUE(form.title.empty() && form.description.empty());

    // Closed during the send: a failure arrives as a notice.
    form = open_form("Titre correct", "Une description assez longue");
    ASSERT_TRUE(begin_bug_report_send(form, "os", {}, {}, now));
    // The user closes the form while the answer is still awaited. There is no longer a place to
    // show an error, so the message must come back as a return value.
    form.open = false;
    EXPECT_EQ(on_bug_report_failed(form, "Réseau indisponible."), "Réseau indisponible.");
    EXPECT_FALSE(form.error);

    // No answer within 30 s gives the form back.
    ASSERT_TRUE(begin_bug_report_send(form, "os", {}, {}, now));
    // The limit counts from the time given to begin_bug_report_send and is inclusive: 29 s still
    // waits, exactly 30 s gives up.
    expire_bug_report_send(form, now + std::chrono::seconds(29));
    EXPECT_TRUE(form.sending);
    expire_bug_report_send(form, now + std::chrono::seconds(30));
    EXPECT_FALSE(form.sending);

    // A refused form is not sent and says why.
    BugReportForm bad = open_form("abc", "Une description assez longue");
    // Validation runs before anything is marked as sending, so a refused form stays editable and
    // carries the reason.
    EXPECT_FALSE(begin_bug_report_send(bad, "os", {}, {}, now));
    EXPECT_FALSE(bad.sending);
    EXPECT_EQ(bad.error, "Le titre doit faire au moins 5 caractères.");
}

// --- shortcut capture ---------------------------------------------------------------------

TEST(ShortcutCapture, KeysToCodes) {
    // Letters map to the same code in either case, and a shifted character shares the code of its
    // unshifted partner, as ":" and ";" do. Function keys run from F1 to F24 without a leading
    // zero. Names that already are usable codes pass through, while Escape, modifiers, number pad
    // keys and accented letters have none.
    struct Case {
        const char* key;
        const char* code;  // null: no code
    } cases[] = {
        {"a", "KeyA"},         {"Z", "KeyZ"},
        {"7", "Digit7"},       {"KeyQ", "KeyQ"},
        {"F1", "F1"},          {"F24", "F24"},
        {"F25", nullptr},      {"F0", nullptr},
        {"F08", nullptr},      {":", "Semicolon"},
        {";", "Semicolon"},    {"|", "Backslash"},
        {"?", "Slash"},        {"{", "BracketLeft"},
        {"}", "BracketRight"}, {"`", "Backquote"},
        {"+", "Equal"},        {"=", "Equal"},
        {"'", "Quote"},        {".", "Period"},
        {"-", "Minus"},        {",", "Comma"},
        {"PageUp", "PageUp"},  {"IntlBackslash", "IntlBackslash"},
        {"Pause", "Pause"},    {"PrintScreen", "PrintScreen"},
        {"Escape", nullptr},   {"!", nullptr},
        {"é", nullptr},        {"ContextMenu", nullptr},
        {"Numpad7", nullptr},  {"ShiftLeft", nullptr},
    };
    for (const Case& c : cases) {
        auto code = capture_code(c.key);
        if (!c.code) {
            EXPECT_FALSE(code) << c.key;
            continue;
        }
        ASSERT_TRUE(code) << c.key;
        EXPECT_EQ(code->name(), c.code) << c.key;
    }
}

// Stands in for the system's shortcut registration. It keeps each attempt, so a test can tell a
// key refused beforehand from one the system turned down.
struct FakeRegistrar {
    std::vector<HotkeyCombination> calls;
    std::optional<std::string> refuse;  // every registration fails with this
    // The returned function points back to this object, which therefore has to outlive the call
    // that uses it.
    RegisterHotkey fn() {
        return [this](const HotkeyCombination& c) -> recorder_support::Status<std::string> {
            // Recorded before the refusal is checked, so failed attempts are counted as well.
            calls.push_back(c);
            if (refuse) return recorder_support::err(*refuse);
            return recorder_support::ok_unit();
        };
    }
};

CapturedPress press(std::string logical, bool ctrl = false,
                    std::optional<std::string> physical = {}) {
    // The logical name is what the keyboard layout produces, the physical one is the key's
    // position. Leaving the physical name out models a press for which the position is unknown.
    CapturedPress p;
    p.logical = std::move(logical);
    p.physical = std::move(physical);
    p.ctrl = ctrl;
    p.platform_command = ctrl;
    return p;
}

// The state just after the user asked for a new shortcut: the default one, F8, is still current
// and must survive each outcome other than an accepted one.
HotkeyState capturing_state() {
    HotkeyState s;
    s.current = default_marker_hotkey();
    s.capturing = true;
    return s;
}

// Gives a placeholder for other outcomes, so a wrong result shows up as a readable text mismatch
// instead of an exception from std::get.
std::string message_of(const CaptureOutcome& o) {
    auto* m = std::get_if<CaptureMessage>(&o);
    return m ? m->text : "(no message)";
}

TEST(ShortcutCapture, PressesOfOneFrame) {
    {  // Ctrl alone is skipped, Ctrl+F8 is taken.
        HotkeyState s = capturing_state();
        FakeRegistrar reg;
        auto o = handle_captured_presses(s, {press("ControlLeft", true), press("F8", true, "F8")},
                                         reg.fn());
        EXPECT_TRUE(std::holds_alternative<CaptureAccepted>(o));
        EXPECT_EQ(s.current.label, "Ctrl+F8");
        EXPECT_EQ(s.current.modifiers, x11::kHotkeyControl);
        EXPECT_EQ(s.current.key.name(), "F8");
        EXPECT_FALSE(s.capturing);
        // The lone Ctrl press never reached the registration.
        EXPECT_EQ(reg.calls.size(), 1u);
    }
    {  // AZERTY: the position registers, the layout's letter names it.
        HotkeyState s = capturing_state();
        FakeRegistrar reg;
        // On this layout the key at position KeyQ types "a". Registering by letter would bind
        // another key than the one pressed.
        CapturedPress p = press("a", true, "KeyQ");
        p.shift = true;
        auto o = handle_captured_presses(s, {p}, reg.fn());
        ASSERT_TRUE(std::holds_alternative<CaptureAccepted>(o));
        EXPECT_EQ(s.current.key.name(), "KeyQ");
        EXPECT_EQ(s.current.label, "Ctrl+Maj+A");
        EXPECT_EQ(s.current.modifiers, x11::kHotkeyControl | x11::kHotkeyShift);
        // The text form has its own fixed order, shift before control, unlike the label, which
        // starts with Ctrl.
        EXPECT_EQ(hotkey_text(s.current.combination()), "shift+control+KeyQ");
    }
    {  // A refused key, then an accepted one; then Escape is never looked at.
        HotkeyState s = capturing_state();
        s.error = "ancienne erreur";
        FakeRegistrar reg;
        // The refused press does not end the loop, but the accepted one does. If the Escape after
        // it were still handled, the frame could end as a cancellation.
        auto o = handle_captured_presses(
            s, {press("!", true), press("F9", true, "F9"), press("Escape", false, "Escape")},
            reg.fn());
        EXPECT_TRUE(std::holds_alternative<CaptureAccepted>(o));
        EXPECT_EQ(s.current.label, "Ctrl+F9");
        // Accepting a shortcut also clears the error left by an earlier attempt.
        EXPECT_FALSE(s.error);
        EXPECT_EQ(reg.calls.size(), 1u);
    }
    {  // The last refusal is the frame's message; the capture goes on.
        HotkeyState s = capturing_state();
        FakeRegistrar reg;
        CapturedPress esc = press("Escape", false, "Escape");
        // With Shift held, Escape no longer means cancel; it is treated as an ordinary key that
        // cannot be used.
        esc.shift = true;
        auto o = handle_captured_presses(s, {press("!", true), esc}, reg.fn());
        EXPECT_EQ(message_of(o), "La touche Escape ne peut pas servir de raccourci global.");
        EXPECT_TRUE(s.capturing);
        // A plain letter with no modifier is turned down, since as a global shortcut it would fire
        // during normal typing.
        o = handle_captured_presses(s, {press("g", false, "KeyG")}, reg.fn());
        EXPECT_EQ(message_of(o), kHotkeyAloneRefusal);
        // All three refusals were decided before the system was asked.
        EXPECT_TRUE(reg.calls.empty());
    }
    {  // The system refuses.
        HotkeyState s = capturing_state();
        FakeRegistrar reg;
        reg.refuse = "BadAccess";
        auto o = handle_captured_presses(s, {press("F9", true, "F9")}, reg.fn());
        EXPECT_EQ(message_of(o),
                  "Ctrl+F9 est déjà pris ou refusé par le système (BadAccess). Essaie une autre "
                  "combinaison.");
        // After a refusal by the system the capture stays open for another try, and the previous
        // shortcut remains the current one.
        EXPECT_TRUE(s.capturing);
        EXPECT_EQ(s.current.label, "F8");
    }
    {  // Escape alone cancels and registers the old shortcut again, which may fail.
        HotkeyState s = capturing_state();
        FakeRegistrar reg;
        reg.refuse = "pas de gestionnaire";
        // The F9 after Escape is ignored: the single recorded call is the old F8 being registered
        // again.
        auto o = handle_captured_presses(s, {press("Escape", false, "Escape"), press("F9", true)},
                                         reg.fn());
        EXPECT_TRUE(std::holds_alternative<CaptureCancelled>(o));
        EXPECT_FALSE(s.capturing);
        ASSERT_EQ(reg.calls.size(), 1u);
        EXPECT_EQ(reg.calls[0].key.name(), "F8");
        // The outcome is still a cancellation. The failed registration is reported through the
        // state's error, so the user learns that the old shortcut is not active.
        EXPECT_EQ(s.error, "pas de gestionnaire");
    }
    {  // Only modifiers: nothing handled.
        HotkeyState s = capturing_state();
        FakeRegistrar reg;
        auto o = handle_captured_presses(s, {press("ShiftRight"), press("CapsLock")}, reg.fn());
        EXPECT_TRUE(std::holds_alternative<std::monostate>(o));
    }
}

TEST(ShortcutCapture, SavesTheNewShortcutOrSaysItCouldNot) {
    // The process id keeps parallel runs apart. The folder is removed first and not created again
    // here, so saving has to create it.
    auto dir =
        std::filesystem::temp_directory_path() / ("capture-save-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto path = dir / "settings.txt";
    auto now = recorder_support::now();
    MarkerHotkey current = hotkey_label(x11::kHotkeyControl, *x11::hotkey_key_from_name("F9"));
    current.label = "Ctrl+F9\r\n";  // a label with a line break stays on one line
    std::optional<std::string> status = "ancien message";
    // An unrelated setting, to show that saving a shortcut keeps the other entries.
    Settings settings{{"autre", "valeur"}};
    std::vector<Notice> notices;

    finish_capture(CaptureAccepted{}, current, status, settings, path, notices, now);
    EXPECT_FALSE(status);
    // Each of the two line-break characters becomes one space, hence the two spaces at the end of
    // the label. Written raw, they would split the entry over two lines of the file. The notice
    // below keeps the label unchanged.
    EXPECT_EQ(read_file(path), std::string(kSettingsHeader) +
                                   "\nautre=valeur\nmarker_shortcut=control+F9\n"
                                   "marker_shortcut_label=Ctrl+F9  \n");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "Raccourci du marqueur : Ctrl+F9\r\n");

    current.label = "Ctrl+F9";
    // With no settings path the shortcut still works for this run. The settings in memory are
    // updated too, and only the notice says that nothing was written.
    finish_capture(CaptureAccepted{}, current, status, settings, std::nullopt, notices, now);
    EXPECT_EQ(notices.back().text,
              "Raccourci Ctrl+F9 actif, mais pas sauvegardé (aucun dossier de réglages "
              "(HOME/APPDATA absent))");
    EXPECT_EQ(settings["marker_shortcut_label"], "Ctrl+F9");

    finish_capture(CaptureMessage{"refus"}, current, status, settings, path, notices, now);
    EXPECT_EQ(status, "refus");
    // A frame in which nothing was handled must leave an earlier refusal on screen, whereas a
    // cancellation clears it.
    finish_capture(std::monostate{}, current, status, settings, path, notices, now);
    EXPECT_EQ(status, "refus");
    finish_capture(CaptureCancelled{}, current, status, settings, path, notices, now);
    EXPECT_FALSE(status);
    // Only the two accepted captures produced a notice.
    EXPECT_EQ(notices.size(), 2u);
    std::filesystem::remove_all(dir);
}

// --- quitting during an upload ------------------------------------------------------------

TEST(QuitState, Transitions) {
    // A frame is written as upload running, failures so far, close requested. The state and the
    // actions are checked after each step.
    struct Step {
        QuitFrame frame;
        QuitState after;
        QuitActions actions;
    };
    struct Case {
        const char* what;
        // The second value is the number of failures already known. Only a count above it is a new
        // failure: starting from 1, a frame with 1 keeps waiting, while a frame with 2 gives up on
        // closing.
        QuitMachine start;
        std::vector<Step> steps;
    };
    const QuitActions none{};
    // Actions are written as close the window, cancel the close request, and message to show. This
    // one holds back the close while the user is being asked.
    const QuitActions cancel{false, true, std::nullopt};
    const QuitActions close{true, false, std::nullopt};
    using S = QuitState;
    // A new failure is handled before a close request of the same frame. From CloseAfterUpload
    // with 0 known failures, the frame {true, 1, true} therefore shows the failure text, cancels
    // the close and asks again, all in one step.
    const Case cases[] = {
        {"close during an upload is cancelled and asks",
         {S::Running, 0},
         {{{true, 0, true}, S::AskDuringUpload, cancel},
          {{true, 0, true}, S::AskDuringUpload, cancel},
          {{true, 0, false}, S::AskDuringUpload, none},
          {{false, 0, false}, S::Closing, close}}},
        {"close without an upload is left alone",
         {S::Running, 0},
         {{{false, 3, true}, S::Running, none}}},
        {"quit at the end, upload ends well",
         {S::CloseAfterUpload, 1},
         {{{true, 1, true}, S::CloseAfterUpload, cancel},
          {{false, 1, false}, S::Closing, close},
          {{false, 1, true}, S::Closing, none}}},
        {"quit at the end, a new failure keeps the window",
         {S::CloseAfterUpload, 1},
         {{{true, 2, false}, S::Running, {false, false, kUploadFailedStayOpen}},
          {{true, 2, true}, S::AskDuringUpload, cancel}}},
        {"a failure and a close in the same frame",
         {S::CloseAfterUpload, 0},
         {{{true, 1, true}, S::AskDuringUpload, {false, true, kUploadFailedStayOpen}}}},
        {"a failure with no upload left stays open",
         {S::CloseAfterUpload, 0},
         {{{false, 1, false}, S::Running, {false, false, kUploadFailedStayOpen}}}},
        {"closing lets every close through",
         {S::Closing, 0},
         {{{true, 5, true}, S::Closing, none}}},
    };
    for (const Case& c : cases) {
        // A copy, because the steps of one case continue from each other's state while the table
        // stays constant.
        QuitMachine m = c.start;
        int n = 0;
        for (const Step& s : c.steps) {
            QuitActions a = run_quit_step(m, s.frame);
            EXPECT_EQ(m.state, s.after) << c.what << ", step " << n;
            EXPECT_EQ(a, s.actions) << c.what << ", step " << n;
            ++n;
        }
    }
}

}  // namespace
}  // namespace trevalon::ui
