// Index: first picture · output and encoders · the loop · end of streams · thread body.
#include "worker.h"

#include <algorithm>
#include <cmath>

#include "audio_path.h"
#include "catch_up.h"
#include "mp4/muxer.h"
#include "mp4/output_file.h"
#include "recorder_encoder/encoded_size.h"
#include "recorder_encoder/video_options.h"
#include "recorder_support/log.h"
#include "video_path.h"

namespace recorder_encoder {
namespace {

namespace log = recorder_support::log;
using recorder_capture::AudioBlock;
using recorder_capture::VideoFrame;
using recorder_support::err;
using recorder_support::Result;
using recorder_support::Status;

constexpr auto kFirstFrameWait = std::chrono::seconds(5);
constexpr auto kProgressInterval = std::chrono::milliseconds(500);

Result<VideoFrame, EncoderError> wait_first_frame(const EncoderConfig& config,
                                                  EncoderInputs& inputs,
                                                  recorder_support::Instant spawned) {
    // A scheduled start may lie well after the spawn: wait from the capture's start.
    const auto from = std::max(spawned, config.start.value_or(spawned));
    auto frame = inputs.frames.recv_until(from + kFirstFrameWait);
    if (!frame) return err(EncoderError{EncoderError::NoFirstFrame{}});
    return std::move(*frame);
}

// Everything the recording holds once the encoders are open.
struct Recording {
    Muxer muxer;
    std::optional<VideoPath> video;
    std::optional<AudioPath> audio;
    std::string encoder_name;
    PictureSize size;
    // The latest picture, encoded once the next one comes or the take's end is known: one that
    // came just before the end was told would otherwise reach a slot past it.
    std::optional<VideoFrame> held;
};

// Why `chosen` was taken: the first candidate that opened, after the ones that did not.
std::string choice_reason(const std::string& chosen, const std::vector<std::string>& names,
                          const std::vector<std::string>& failures) {
    std::vector<std::string> missed;
    for (const auto& name : names) {
        if (name == chosen) break;
        for (const auto& failure : failures)
            if (failure.starts_with(name + " (")) {
                missed.push_back(name);
                break;
            }
    }
    const bool software = encoder_family(chosen) == EncoderFamily::X264;
    if (missed.empty())
        return software ? "aucun encodeur matériel dans ce build" : "premier encodeur de la liste";
    std::string list;
    for (const auto& name : missed) list += (list.empty() ? "" : ", ") + name;
    return (software ? "aucun encodeur matériel ne s'ouvre ici (essayés : "
                     : "premier encodeur qui s'ouvre ici (essayés avant : ") +
           list + ")";
}

Result<OpenedVideoEncoder, EncoderError> open_first_video_encoder(const EncoderConfig& config,
                                                                  PictureSize size,
                                                                  bool global_header) {
    EncoderSetup setup{size.width,    size.height,   config.fps, config.video_kbps,
                       config.preset, global_header, {}};
    const auto names = candidate_names(config.codec);
    for (const auto& name : names) {
        if (auto opened = open_video_encoder(name, setup)) {
            log::info("recorder_encoder::video", "encodeur vidéo choisi",
                      {{"encoder", name}, {"reason", choice_reason(name, names, setup.failures)}});
            return std::move(*opened);
        }
    }
    std::vector<std::string> listed = setup.failures.empty() ? names : setup.failures;
    std::string tried;
    for (const auto& t : listed) tried += (tried.empty() ? "" : ", ") + t;
    return err(EncoderError{EncoderError::NoVideoEncoder{tried}});
}

Result<Recording, EncoderError> open_recording(const EncoderConfig& config,
                                               const VideoFrame& first) {
    const PictureSize size =
        encoded_size(first.width, first.height, config.max_width, config.max_height);
    auto muxer = open_output(config.path);
    if (!muxer) return err(std::move(muxer).error());
    Recording rec{std::move(muxer).value(), std::nullopt, std::nullopt, {}, size, std::nullopt};
    if (size.width < 2 || size.height < 2 || size.width % 2 || size.height % 2)
        return err(EncoderError{EncoderError::InvalidDimensions{size.width, size.height}});
    const bool global_header = rec.muxer.wants_global_header();

    auto encoder = open_first_video_encoder(config, size, global_header);
    if (!encoder) return err(std::move(encoder).error());
    rec.encoder_name = encoder->name;
    const AVRational video_tb{1, static_cast<int>(config.fps)};
    auto stream = add_stream(rec.muxer, encoder->context.get(), video_tb);
    if (!stream) return err(std::move(stream).error());
    AVStream* st = rec.muxer.output->streams[*stream];
    if (is_hevc_encoder(rec.encoder_name) && st->codecpar->extradata_size >= 1)
        st->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    auto video = VideoPath::create(std::move(encoder).value(), *stream, config.fps);
    if (!video) return err(std::move(video).error());
    rec.video.emplace(std::move(video).value());

    if (config.audio_enabled) {
        auto audio = AudioPath::open(rec.muxer, config.audio_kbps, global_header);
        if (!audio) return err(std::move(audio).error());
        rec.audio.emplace(std::move(audio).value());
    }
    if (auto header = write_header(rec.muxer); !header)
        return err(EncoderError::stage(rec.encoder_name, kStageHeader, std::move(header).error()));
    return rec;
}

// The slot count at which the take ends, once the engine has told its length: the slots
// wholly before the stop, which comes a little after the instant asked for.
std::optional<std::uint64_t> end_slot(const EncoderInputs& inputs, std::uint32_t fps) {
    if (!inputs.take_length) return std::nullopt;
    const std::int64_t ns = inputs.take_length->load();
    if (ns < 0) return std::nullopt;
    const std::uint64_t slots = static_cast<std::uint64_t>(ns) * fps / 1'000'000'000ULL;
    return std::max<std::uint64_t>(1, slots);
}

// The audio position (48 kHz) where `slots` pictures end.
std::uint64_t audio_position(std::uint64_t slots, std::uint32_t fps) {
    return (slots * kAudioRate + fps / 2) / fps;
}

Status<EncoderError> staged(Status<EncoderError> r, const std::string& encoder, const char* stage) {
    if (r) return r;
    return err(EncoderError::stage(encoder, stage, std::move(r).error()));
}

// Serves both channels until each is closed, sound first: it is small and cheap to encode,
// and never dropped. Pictures give way when the encoder falls behind real time.
Status<EncoderError> encode_inputs(const EncoderConfig& config, EncoderInputs& inputs,
                                   Recording& rec, EncoderStats& stats,
                                   recorder_support::Sender<EncoderEvent>& status,
                                   CatchUp& catch_up) {
    bool video_open = true;
    bool audio_open = rec.audio.has_value();
    auto last_progress = recorder_support::now();
    // From the first picture encoded on: the time the encoders took to open is not held
    // against them.
    catch_up.note(rec.video->slots_taken() - 1, last_progress);
    bool gave_way = false;
    // Sound is encoded only up to the latest picture's slot while pictures still come: a stop
    // told late may still end the take before it, and encoded sound cannot be taken back.
    auto sound_ready = [&]() -> std::optional<std::uint64_t> {
        if (!video_open) return std::nullopt;
        const std::uint64_t slot = rec.held ? rec.held->index : rec.video->slots_taken() - 1;
        return audio_position(slot, config.fps);
    };

    auto on_picture = [&](std::optional<VideoFrame> frame) -> Status<EncoderError> {
        if (!frame) {
            video_open = false;
            return recorder_support::ok_unit();
        }
        if (auto end = end_slot(inputs, config.fps); end && frame->index >= *end)
            return recorder_support::ok_unit();  // past the stop
        // The latest picture waits for the next one, or for the channels to close, so that a
        // picture paced at the stop instant is known to be past it before it is encoded.
        auto previous = std::exchange(rec.held, std::move(frame));
        if (!previous) return recorder_support::ok_unit();
        if (auto end = end_slot(inputs, config.fps); end && previous->index >= *end)
            return recorder_support::ok_unit();
        // Behind real time, pictures give way; the delay is the newest picture's. A fresher
        // picture is held already: a stale one gives way to it once in a row, so that a
        // capture late by itself is not held back.
        const Choice choice = catch_up.choose(rec.held->index, rec.video->repeats_last(*previous),
                                              inputs.frames.len(), recorder_support::now());
        bool skip = choice == Choice::Skip;
        if (choice == Choice::TakeNewer) skip = !gave_way;
        gave_way = choice == Choice::TakeNewer && skip;
        if (skip) {
            rec.video->skip(*previous, stats);
            return recorder_support::ok_unit();
        }
        return staged(
            rec.video->push(rec.muxer, *previous, stats, catch_up.fill_deadline(rec.held->index)),
            rec.encoder_name, kStageVideo);
    };
    auto on_video = [&](std::optional<VideoFrame> frame) -> Status<EncoderError> {
        const bool picture = frame.has_value();
        auto r = on_picture(std::move(frame));
        // Once the pictures end, the sound left waits for the end of the take to be cut there.
        if (!r || !picture || !rec.audio) return r;
        r = staged(rec.audio->encode_ready(rec.muxer, sound_ready()), rec.encoder_name,
                   kStageAudio);
        stats.audio_samples = rec.audio->frames_sent();
        return r;
    };
    auto on_audio = [&](std::optional<AudioBlock> block) -> Status<EncoderError> {
        if (!block) {
            audio_open = false;
            return recorder_support::ok_unit();
        }
        std::optional<std::uint64_t> end;
        if (auto slots = end_slot(inputs, config.fps)) end = audio_position(*slots, config.fps);
        auto r = staged(rec.audio->push(rec.muxer, *block, end, sound_ready()), rec.encoder_name,
                        kStageAudio);
        stats.audio_samples = rec.audio->frames_sent();
        return r;
    };

    while (video_open || audio_open) {
        Status<EncoderError> r = recorder_support::ok_unit();
        if (video_open && audio_open) {
            const bool video_ready = recorder_support::select_ready(inputs.audio, inputs.frames) ==
                                     recorder_support::Ready::Second;
            r = video_ready ? on_video(inputs.frames.try_recv())
                            : on_audio(inputs.audio.try_recv());
        } else if (video_open) {
            r = on_video(inputs.frames.recv());
        } else {
            r = on_audio(inputs.audio.recv());
        }
        if (!r) return r;

        const auto now = recorder_support::now();
        if (now - last_progress >= kProgressInterval) {
            last_progress = now;
            auto media = std::chrono::nanoseconds(
                static_cast<std::int64_t>(stats.video_frames * 1'000'000'000ULL / config.fps));
            status.try_send(EncoderEvent{EncoderEvent::Progress{stats.video_frames, media}});
        }
    }
    // The capture is gone, and the take's end told before it went.
    if (auto held = std::exchange(rec.held, std::nullopt)) {
        if (auto end = end_slot(inputs, config.fps); !end || held->index < *end)
            return staged(
                rec.video->push(rec.muxer, *held, stats, catch_up.fill_deadline(held->index)),
                rec.encoder_name, kStageVideo);
    }
    return recorder_support::ok_unit();
}

// Ends both streams at the take's end when it is known (the picture stream then never stops
// short of it, the sound never runs past it), drains the encoders, ends the fragmented file,
// then makes it an ordinary MP4 with its index first; the fragmented file stays when that fails.
Status<EncoderError> finish_recording(const EncoderConfig& config, const EncoderInputs& inputs,
                                      Recording& rec, EncoderStats& stats,
                                      const CatchUp& catch_up) {
    std::optional<std::uint64_t> audio_end;
    if (auto end = end_slot(inputs, config.fps)) {
        // A picture that came in just before the end was known may reach one slot past it.
        const std::uint64_t video_end = std::max(*end, rec.video->slots_taken());
        // A few slots left are filled: a picture for every slot costs little. Many left mean
        // the encoder fell far behind; those before the last are then filled only while it is
        // on time, as during the take, so that the end is not held up re-encoding one picture.
        // The last slot always gets its picture, so that the stream lasts to the end.
        const std::uint64_t few = std::max<std::uint32_t>(config.fps / 2, 1);
        if (video_end > rec.video->slots_taken() + few) {
            if (auto r = rec.video->fill_to(rec.muxer, video_end - 1, stats,
                                            catch_up.fill_deadline(video_end - 1));
                !r)
                return r;
        }
        if (auto r = rec.video->fill_to(rec.muxer, video_end, stats); !r) return r;
        audio_end = audio_position(video_end, config.fps);
    }
    if (auto r = rec.video->finish(rec.muxer); !r) return r;
    if (rec.audio) {
        auto r = rec.audio->finish(rec.muxer, audio_end);
        stats.audio_samples = rec.audio->frames_sent();
        if (!r) return r;
    }
    if (auto r = write_trailer(rec.muxer); !r) return r;
    return put_index_first(rec.muxer);
}

EncoderOutcome encoder_thread_main(const EncoderConfig& config, EncoderInputs& inputs,
                                   recorder_support::Sender<EncoderEvent>& status,
                                   recorder_support::Instant spawned) {
    // The reserved, still empty name is given back at once: the recording takes it with its
    // index, and a take cut short before that leaves nothing.
    remove_unused_output_file(config.path);
    auto first = wait_first_frame(config, inputs, spawned);
    if (!first) return err(std::move(first).error());
    auto opened = open_recording(config, *first);
    if (!opened) return err(std::move(opened).error());
    Recording& rec = *opened;

    log::info("recorder_encoder::worker", "encodage démarré",
              {{"encoder", rec.encoder_name},
               {"width", rec.size.width},
               {"height", rec.size.height},
               {"out", config.path.string()}});
    status.try_send(
        EncoderEvent{EncoderEvent::Started{rec.encoder_name, rec.size.width, rec.size.height}});

    CatchUp catch_up(config.fps, config.real_time);
    EncoderStats stats{rec.encoder_name, rec.size.width, rec.size.height, 0, 0, 0, 0};
    auto recorded = [&]() -> Status<EncoderError> {
        if (auto r = staged(rec.video->push(rec.muxer, *first, stats), rec.encoder_name,
                            kStageFirstPicture);
            !r)
            return r;
        if (auto r = encode_inputs(config, inputs, rec, stats, status, catch_up); !r) return r;
        return staged(finish_recording(config, inputs, rec, stats, catch_up), rec.encoder_name,
                      kStageFinish);
    }();
    if (!recorded) {
        end_after_failure(rec.muxer);
        return err(std::move(recorded).error());
    }

    stats.bytes_written = file_size_or_zero(config.path);
    if (stats.video_frames_skipped > 0)
        log::warn("recorder_encoder::worker", "images non encodées pour rattraper le temps réel",
                  {{"skipped", stats.video_frames_skipped}});
    log::info("recorder_encoder::worker", "encodage terminé", {{"stats", debug_text(stats)}});
    return stats;
}

}  // namespace

void finish_with_report(recorder_support::Sender<EncoderEvent>& status,
                        const std::function<EncoderOutcome()>& body) {
    EncoderOutcome result = err(EncoderError{EncoderError::Thread{""}});
    // Any throw, std::exception or not, still ends with Finished: the engine waits for it.
    try {
        result = body();
    } catch (const std::exception& e) {
        result = err(EncoderError{EncoderError::Thread{e.what()}});
    } catch (...) {
        result = err(EncoderError{EncoderError::Thread{"exception inconnue"}});
    }
    if (!result.ok()) log::error("recorder_encoder", "encodeur : " + result.error().message());
    status.try_send(EncoderEvent{EncoderEvent::Finished{std::move(result)}});
}

void run_encoder(EncoderConfig config, EncoderInputs inputs,
                 recorder_support::Sender<EncoderEvent> status, recorder_support::Instant spawned) {
    finish_with_report(status,
                       [&] { return encoder_thread_main(config, inputs, status, spawned); });
}

}  // namespace recorder_encoder
