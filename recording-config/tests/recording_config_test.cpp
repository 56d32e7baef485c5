// Defaults, equality and validation of the recording configuration.
#include <gtest/gtest.h>

#include <fstream>

#include "recording_config/recording_config.h"

using namespace recording_config;
using recorder_capture::AudioDeviceId;
using recorder_capture::CaptureSource;

namespace {

// Checks the defaults, equality and validation of RecordingConfig, using real folders where a rule
// looks at the disk. TempDir makes a uniquely named folder and removes it with its contents at the
// end of the scope. valid_config() builds a configuration that validates as long as the given
// folder exists, and the later tests change fields of it, so that the outcome can be traced to the
// change.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/recording-config-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The monitor number is arbitrary, as validate() only asks whether a source is present. The folder
// is not checked here, so a caller may pass a missing one on purpose.
RecordingConfig valid_config(const std::filesystem::path& dir) {
    RecordingConfig c;
    c.output_dir = dir;
    c.video_source = CaptureSource::monitor(7);
    return c;
}

}  // namespace

TEST(RecordingConfig, DefaultsAreTheDocumentedOnes) {
    RecordingConfig c;
    // Compared with the function rather than a literal, because the temporary folder depends on
    // the environment.
    EXPECT_EQ(c.output_dir, RecordingConfig::system_temp_dir());
    for (const auto* s : {&c.microphone, &c.system_audio}) {
        EXPECT_FALSE(s->device);
        EXPECT_EQ(s->gain, 1.0f);
        EXPECT_FALSE(s->muted);
    }
    EXPECT_FALSE(c.video_source);
    EXPECT_EQ(c.fps, 30u);
    EXPECT_EQ(c.max_width, 1920u);
    EXPECT_EQ(c.max_height, 1080u);
    EXPECT_EQ(c.video_kbps, 4500u);
    EXPECT_EQ(c.codec, VideoCodec::Hevc);
    EXPECT_EQ(c.preset, EncoderPreset::VeryFast);
    EXPECT_EQ(c.audio_kbps, 160u);
    EXPECT_FALSE(c.audio_enabled());
    EXPECT_EQ(debug_text(c.codec), "Hevc");
    EXPECT_EQ(debug_text(VideoCodec::H264), "H264");
    EXPECT_EQ(debug_text(EncoderPreset::UltraFast), "UltraFast");
    EXPECT_EQ(debug_text(c.preset), "VeryFast");
    EXPECT_EQ(debug_text(EncoderPreset::Fast), "Fast");
}

// Each entry changes one field to a value that differs from the base, which must make the two
// configurations unequal. A new field needs an entry of its own here, since nothing else in the
// test would notice it being left out of the comparison.
TEST(RecordingConfig, EqualityComparesEveryField) {
    // The folder is only compared as a path here; validate() is not called.
    const RecordingConfig base = valid_config("/tmp");
    std::vector<std::function<void(RecordingConfig&)>> changes = {
        [](auto& c) { c.output_dir = "/var"; },
        [](auto& c) { c.microphone.device = AudioDeviceId{"pulse:mic"}; },
        [](auto& c) { c.microphone.gain = 0.5f; },
        [](auto& c) { c.system_audio.muted = true; },
        [](auto& c) { c.video_source = CaptureSource::window(7); },
        [](auto& c) { c.fps = 25; },
        [](auto& c) { c.max_width = 1280; },
        [](auto& c) { c.max_height = 720; },
        [](auto& c) { c.video_kbps = 7000; },
        [](auto& c) { c.codec = VideoCodec::H264; },
        [](auto& c) { c.preset = EncoderPreset::Fast; },
        [](auto& c) { c.audio_kbps = 128; },
    };
    EXPECT_EQ(base, valid_config("/tmp"));
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // A fresh copy for each change, so that an earlier change cannot hide a field that is not
        // compared.
        RecordingConfig c = base;
        changes[i](c);
        EXPECT_NE(c, base) << "change " << i;
    }
}

// Each case applies its change to a valid configuration and gives the expected text, or nullopt
// when validation must pass. Cases that break two rules at once pin the order of the checks.
TEST(RecordingConfig, ValidationReportsTheFirstBrokenRuleWithItsText) {
    TempDir dir;
    std::filesystem::path file = dir.path() / "not-a-folder";
    // The temporary stream is closed at the end of this statement, so the file exists before the
    // cases run.
    std::ofstream(file) << "x";
    struct Case {
        const char* name;
        std::function<void(RecordingConfig&)> change;
        std::optional<std::string> text;
    } cases[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"default", [](auto& c) { c = RecordingConfig{}; }, "aucune source vidéo sélectionnée"},
        {"no source before fps",
         [](auto& c) {
             // Both the source and the rate are wrong; the text must be about the source.
             c.video_source.reset();
             c.fps = 0;
         },
         "aucune source vidéo sélectionnée"},
        {"fps 30", [](auto& c) { c.fps = 30; }, std::nullopt},
        {"fps 1", [](auto& c) { c.fps = 1; }, std::nullopt},
        {"fps 0", [](auto& c) { c.fps = 0; }, "fps invalide : 0 (1..=30)"},
        {"fps 31", [](auto& c) { c.fps = 31; }, "fps invalide : 31 (1..=30)"},
        {"fps before size",
         [](auto& c) {
             // The width is out of range as well, but the rate is checked first.
             c.fps = 31;
             c.max_width = 0;
         },
         "fps invalide : 31 (1..=30)"},
        {"1920x1080",
         [](auto& c) {
             c.max_width = 1920;
             c.max_height = 1080;
         },
         std::nullopt},
        {"1921x1080", [](auto& c) { c.max_width = 1921; },
         "résolution max invalide : 1921x1080 (plafond 1920x1080)"},
        {"1920x0", [](auto& c) { c.max_height = 0; },
         "résolution max invalide : 1920x0 (plafond 1920x1080)"},
        {"1280x1081",
         [](auto& c) {
             // The width is within its limit, so only the height, one above 1080, can cause the
             // refusal.
             c.max_width = 1280;
             c.max_height = 1081;
         },
         "résolution max invalide : 1280x1081 (plafond 1920x1080)"},
        {"size before folder",
         [](auto& c) {
             // The height keeps its default, which is why the text says 0x1080.
             c.max_width = 0;
             c.output_dir = "/nonexistent";
         },
         "résolution max invalide : 0x1080 (plafond 1920x1080)"},
        {"missing folder", [](auto& c) { c.output_dir = "/nonexistent/vidéos"; },
         "le dossier de sortie n'existe pas : /nonexistent/vidéos"},
        {"a file, not a folder", [&](auto& c) { c.output_dir = file; },
         "le dossier de sortie n'existe pas : " + file.string()},
        {"empty folder path", [](auto& c) { c.output_dir.clear(); },
         "le dossier de sortie n'existe pas : "},
        {"anything else goes",
         [](auto& c) {
             // None of these values is looked at by validate(), not even a bitrate of 0.
             c.microphone.gain = 10.0f;
             c.system_audio.muted = true;  // muted without a device
             c.video_kbps = 0;
             c.audio_kbps = 0;
         },
         std::nullopt},
    };
    for (const auto& tc : cases) {
        RecordingConfig c = valid_config(dir.path());
        tc.change(c);
        // Kept to show that validation reports and does not adjust the configuration.
        const RecordingConfig before = c;
        auto r = c.validate();
        EXPECT_EQ(c, before) << tc.name;
        if (!tc.text) {
            EXPECT_TRUE(r.ok()) << tc.name << ": " << (r.ok() ? "" : r.error().message());
        } else {
            // ASSERT leaves the test here, so error() is not read from a successful result.
            ASSERT_FALSE(r.ok()) << tc.name;
            EXPECT_EQ(r.error().message(), *tc.text) << tc.name;
        }
    }
}

TEST(RecordingConfig, InvalidVariantsCarryTheRejectedValues) {
    // Only the folder is wrong, so validation gets past the other rules and reaches the last one.
    RecordingConfig c = valid_config("/nonexistent");
    auto r = c.validate();
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(r.error().is<ConfigError::OutputDirMissing>());
    EXPECT_EQ(std::get<ConfigError::OutputDirMissing>(r.error().kind).dir, "/nonexistent");
    // The folder is still missing, yet the error changes kind because the size is checked before
    // it.
    c.max_width = 3000;
    c.max_height = 5;
    r = c.validate();
    ASSERT_TRUE(r.error().is<ConfigError::InvalidMaxResolution>());
    auto e = std::get<ConfigError::InvalidMaxResolution>(r.error().kind);
    EXPECT_EQ(e.width, 3000u);
    // A height of 5 is acceptable by itself; the error carries both dimensions even when only the
    // width is at fault.
    EXPECT_EQ(e.height, 5u);
}
