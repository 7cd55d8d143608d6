// The always-on recorder over the fake host: construction, flags, the cap, the stop step and
// its log records.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "audio/audio_recorder.hpp"
#include "audio/capture_callbacks.hpp"
#include "lib/log.hpp"
#include "support/fake_audio_host.hpp"

namespace vq::audio {
namespace {

using audio_host::DeviceConfig;
using test::FakeAudioHost;

// Returns n values counting up by one from start, so every sample is distinct and both order and
// origin can be checked.
std::vector<float> ramp(std::size_t n, float start = 0.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

// Sets the fake host's input config before create, so create opens the device with it. Any
// creation failure throws with its error text, which aborts the test.
struct Recorder {
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::optional<AudioRecorder> recorder;

  // The default of one channel at 16 kHz is a rate that needs no conversion at stop.
  explicit Recorder(DeviceConfig config = {1, 16'000, "F32"}) {
    host->input_config = config;
    auto made = AudioRecorder::create(host);
    if (!made) throw std::runtime_error(made.error());
    recorder.emplace(std::move(*made));
  }
  // Dereferences the optional without a check; the constructor either fills it or throws.
  AudioRecorder* operator->() { return &*recorder; }
};

// ---- mono down-mix ----

struct DownmixCase {
  const char* name;
  std::uint16_t channels;
  std::vector<float> block;
  std::vector<float> mono;
};

// With a partial last frame, the sum is still divided by the full channel count: 5.0 / 2 = 2.5 and
// 1.0 / 3.
TEST(DownmixToMono, AveragesEachFrame) {
  const DownmixCase cases[] = {
      {"mono is unchanged", 1, {0.1f, -0.2f, 0.3f}, {0.1f, -0.2f, 0.3f}},
      {"stereo is the mean of left and right", 2, {1.0f, 3.0f, -1.0f, 1.0f, 0.5f, 0.25f}, {2.0f, 0.0f, 0.375f}},
      {"a shorter last frame still divides by the channel count", 2, {1.0f, 3.0f, 5.0f}, {2.0f, 2.5f}},
      {"three channels", 3, {3.0f, 3.0f, 3.0f, 1.0f}, {3.0f, 1.0f / 3.0f}},
      {"an empty block", 2, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(downmix_to_mono(c.block, c.channels), c.mono);
  }
}

// The five interleaved values give (0.5 + 0.1) / 2 = 0.3, (-0.4 + 0.2) / 2 = -0.1, and 0.3 / 2 =
// 0.15 for the partial frame.
TEST(AudioRecorder, StereoDeviceRecordsTheMeanOfBothChannels) {
  Recorder r({2, 16'000, "I16"});
  ASSERT_TRUE(r->start_recording());
  r.host->feed(std::vector<float>{0.5f, 0.1f, -0.4f, 0.2f, 0.3f});
  auto out = r->stop_and_take_samples();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (std::vector<float>{0.3f, -0.1f, 0.15f}));
}

// ---- construction ----

TEST(AudioRecorder, CreateOpensAndStartsTheDefaultInputOnce) {
  log::Capture cap;
  Recorder r({2, 44'100, "I16"});
  EXPECT_EQ(r.host->input_streams_open(), 1);
  auto config = r.host->last_input_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->channels, 2);
  EXPECT_EQ(config->sample_rate, 44'100u);
  EXPECT_EQ(config->media_role, "production");  // not a communication role: nothing gets ducked
  EXPECT_EQ(r->sample_rate(), 44'100u);
  // The three records appear in this order: media role, device details, then stream start.
  EXPECT_EQ(cap.messages(log::kAudio),
            (std::vector<std::string>{
                "Capture stream uses media role 'production' so that the sound server does not duck other applications",
                "Audio device: Fake Microphone, format: I16, sample rate: 44100, channels: 2",
                "Audio stream started (always-on, zero-latency recording)"}));
  // Every record from creation is at info level and comes from a source file under src/audio/.
  for (const auto& record : cap.records()) {
    EXPECT_EQ(record.level, log::Level::info);
    EXPECT_NE(record.file.find("src/audio/"), std::string::npos) << record.file;
  }
}

TEST(AudioRecorder, UnreadableDeviceNameShowsEmpty) {
  log::Capture cap;
  auto host = std::make_shared<FakeAudioHost>();
  // With no readable device name, the device line shows an empty name. The rest of the line shows
  // the fake host's defaults of F32, 48000 Hz and one channel.
  host->input_name.reset();
  ASSERT_TRUE(AudioRecorder::create(host));
  EXPECT_TRUE(cap.contains("Audio device: , format: F32, sample rate: 48000, channels: 1"));
}

// Each case breaks one step of creation, and the error names that step.
TEST(AudioRecorder, CreateFailuresCarryTheirStep) {
  struct Case {
    const char* name;
    std::function<void(FakeAudioHost&)> setup;
    std::string error;
  };
  const Case cases[] = {
      {"no device", [](FakeAudioHost& h) { h.has_input_device = false; }, "No input device available"},
      {"no configuration", [](FakeAudioHost& h) { h.input_config = fail("device busy"); },
       "Failed to get default input config: device busy"},
      {"stream not built", [](FakeAudioHost& h) { h.input_build_error = "Invalid argument"; },
       "Failed to build input stream: Invalid argument"},
      {"stream not started", [](FakeAudioHost& h) { h.input_start_error = "Access denied"; },
       "Failed to start stream: Access denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture cap;
    auto host = std::make_shared<FakeAudioHost>();
    c.setup(*host);
    auto made = AudioRecorder::create(host);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.error);
    EXPECT_EQ(host->input_streams_open(), 0) << "a failed construction leaves no stream behind";
    EXPECT_FALSE(cap.contains("Audio stream started (always-on, zero-latency recording)"));
  }
  // A null host fails the same way as a host without an input device.
  EXPECT_EQ(AudioRecorder::create(nullptr).error(), "No input device available");
}

// ---- recording ----

TEST(AudioRecorder, KeepsOnlyBlocksBetweenStartAndStop) {
  Recorder r;
  // The feed is delivered (it returns true), but samples from before the start are not kept.
  EXPECT_TRUE(r.host->feed(ramp(100)));  // the stream runs before any start
  ASSERT_TRUE(r->start_recording());
  r.host->feed(ramp(3, 1.0f));
  r.host->feed(ramp(2, 10.0f));
  auto out = r->stop_and_take_samples();
  // A block fed after the stop is dropped, and the second stop below returns nothing because the
  // samples were already taken.
  r.host->feed(ramp(50));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (std::vector<float>{1, 2, 3, 10, 11}));
  auto again = r->stop_and_take_samples();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST(AudioRecorder, StartEmptiesWhatArrivedLate) {
  Recorder r;
  ASSERT_TRUE(r->start_recording());
  r.host->feed(ramp(4));
  ASSERT_TRUE(r->stop_and_take_samples());
  ASSERT_TRUE(r->start_recording());
  r.host->feed(ramp(2, 7.0f));
  // The second recording holds only its own two samples, 7 and 8.
  EXPECT_EQ(*r->stop_and_take_samples(), (std::vector<float>{7, 8}));
}

TEST(AudioRecorder, EmptyStopLogsZeroAndNoConversion) {
  log::Capture cap;
  Recorder r({1, 48'000, "F32"});
  // Clearing drops creation's records, leaving only those from start and stop. No conversion
  // record follows, even at 48 kHz, because there is nothing to convert.
  cap.clear();
  ASSERT_TRUE(r->start_recording());
  auto out = r->stop_and_take_samples();
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
  EXPECT_EQ(cap.messages(log::kAudio),
            (std::vector<std::string>{"Recording started (instant)", "Recording stopped, 0 raw samples captured"}));
}

TEST(AudioRecorder, SixteenKilohertzPassesThroughUnconverted) {
  log::Capture cap;
  Recorder r({1, 16'000, "F32"});
  const auto block = ramp(5000, -0.5f);
  ASSERT_TRUE(r->start_recording());
  r.host->feed(block);
  auto out = r->stop_and_take_samples();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, block);
  EXPECT_TRUE(cap.contains("Recording stopped, 5000 raw samples captured"));
  // At 16 kHz the samples come back identical, and no record starting with "Resampled" is written.
  for (const auto& m : cap.messages()) EXPECT_FALSE(m.starts_with("Resampled")) << m;
}

TEST(AudioRecorder, OtherRatesAreConvertedAndLogged) {
  log::Capture cap;
  Recorder r({2, 48'000, "F32"});
  ASSERT_TRUE(r->start_recording());
  // 2 × 4800 interleaved floats make 4800 stereo frames; the two blocks give 9600 mono samples,
  // which is the raw count the log reports.
  r.host->feed(std::vector<float>(2 * 4800, 0.1f));  // 100 ms of stereo
  r.host->feed(std::vector<float>(2 * 4800, 0.1f));
  auto out = r->stop_and_take_samples();
  ASSERT_TRUE(out);
  // 9600 samples at 48 kHz make 9600 / 3 = 3200 at 16 kHz. The result may fall short by up to 512
  // samples, but never more.
  EXPECT_LE(out->size(), 3200u);
  EXPECT_GE(out->size(), 3200u - 512u) << "more than the converter's look-ahead went missing";
  EXPECT_TRUE(cap.contains("Recording stopped, 9600 raw samples captured"));
  EXPECT_TRUE(cap.contains(fmt::format("Resampled 9600 -> {} samples (48000Hz -> 16000Hz)", out->size())));
}

TEST(AudioRecorder, ConverterFailureEndsTheRecording) {
  // A rate of 0 opens the input, but the resampler cannot be created at stop.
  Recorder r({1, 0, "F32"});  // a rate no converter takes
  ASSERT_TRUE(r->start_recording());
  r.host->feed(ramp(10));
  auto out = r->stop_and_take_samples();
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("Failed to create resampler: ")) << out.error();
  r.host->feed(ramp(10));
  // After the failed stop, a later stop with no new start returns an empty success.
  EXPECT_TRUE(r->stop_and_take_samples()->empty()) << "the failed recording's samples are gone";
}

// ---- the cap ----

TEST(AudioRecorder, CapJudgesEachBlockWhole) {
  struct Case {
    const char* name;
    std::vector<std::size_t> blocks;
    std::size_t kept;
    bool truncated;
  };
  // The cases trace whole-block judging. cap - 1000 followed by 1001 would reach cap + 1, so the
  // second block is dropped entirely, while a later block of 500 still fits and brings the total
  // to cap - 500.
  const std::size_t cap = kSampleCap;
  const Case cases[] = {
      {"exactly full", {cap - 1000, 1000}, cap, false},
      {"one over drops the block", {cap - 1000, 1001}, cap - 1000, true},
      {"a smaller block after still fits", {cap - 1000, 1001, 500}, cap - 500, true},
      {"a block bigger than the cap", {cap + 1}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    ASSERT_TRUE(r->start_recording());
    for (std::size_t n : c.blocks) r.host->feed(std::vector<float>(n, 0.01f));
    // truncated() is read before the stop, while the recording is still running.
    EXPECT_EQ(r->truncated(), c.truncated);
    auto out = r->stop_and_take_samples();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), c.kept);
  }
}

TEST(AudioRecorder, StartClearsTruncated) {
  Recorder r;
  ASSERT_TRUE(r->start_recording());
  r.host->feed(std::vector<float>(kSampleCap + 1, 0.0f));
  ASSERT_TRUE(r->truncated());
  ASSERT_TRUE(r->stop_and_take_samples());
  // The stop leaves the flag set; only the next start clears it.
  EXPECT_TRUE(r->truncated()) << "the flag stays readable after the stop";
  ASSERT_TRUE(r->start_recording());
  EXPECT_FALSE(r->truncated());
}

TEST(AudioRecorder, CapCountsMonoSamples) {
  Recorder r({2, 16'000, "F32"});
  ASSERT_TRUE(r->start_recording());
  // 2 × (cap - 10) stereo floats become cap - 10 mono samples. Adding 10 more frames reaches
  // exactly the cap without truncation, which shows the cap is counted after the down-mix.
  r.host->feed(std::vector<float>(2 * (kSampleCap - 10), 0.0f));
  r.host->feed(std::vector<float>(2 * 10, 0.0f));
  EXPECT_FALSE(r->truncated());
  EXPECT_EQ(r->stop_and_take_samples()->size(), kSampleCap);
}

// ---- errors and release ----

TEST(AudioRecorder, StreamErrorIsLoggedAndCaptureGoesOn) {
  log::Capture cap;
  Recorder r;
  ASSERT_TRUE(r->start_recording());
  r.host->feed(ramp(3));
  // A stream error does not discard the three samples already captured; it is logged at error
  // level under the audio target.
  r.host->fail_input("Connection terminated");
  auto out = r->stop_and_take_samples();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 3u);
  auto records = cap.records();
  auto it = std::find_if(records.begin(), records.end(), [](const log::Record& rec) {
    return rec.message == "Audio stream error: Connection terminated";
  });
  ASSERT_NE(it, records.end());
  EXPECT_EQ(it->level, log::Level::error);
  EXPECT_EQ(it->target, log::kAudio);
}

TEST(AudioRecorder, TellsWhetherTheInputWasLostDuringTheRecording) {
  struct Case {
    const char* name;
    std::function<void(Recorder&)> before_start;
    std::function<void(Recorder&)> during;
    std::size_t kept;
    bool lost;
  };
  const auto speak = [](Recorder& r) { r.host->feed(ramp(3)); };
  const auto lose = [](Recorder& r) { r.host->fail_input("Connection terminated"); };
  // before_start is empty except in the last case. There the input fails while idle, and the start
  // reopens it before any speech, so nothing is lost.
  const Case cases[] = {
      {"healthy", {}, speak, 3, false},
      {"lost after speech keeps the speech",
       {},
       [&](Recorder& r) {
         speak(r);
         lose(r);
       },
       3,
       true},
      {"lost before any speech", {}, lose, 0, true},
      {"lost while idle is mended by the start", lose, speak, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    // The std::function is tested because a default-constructed one would throw if called.
    if (c.before_start) c.before_start(r);
    ASSERT_TRUE(r->start_recording());
    c.during(r);
    auto out = r->stop_and_take_samples();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->size(), c.kept);
    EXPECT_EQ(r->input_lost(), c.lost);

    // The next recording runs on a reopened input and is whole again.
    ASSERT_TRUE(r->start_recording());
    speak(r);
    EXPECT_EQ(r->stop_and_take_samples()->size(), 3u);
    EXPECT_FALSE(r->input_lost());
  }
}

TEST(AudioRecorder, StartAfterAStreamErrorReopensTheDefaultInput) {
  log::Capture cap;
  Recorder r;
  ASSERT_TRUE(r->start_recording());
  ASSERT_TRUE(r->start_recording());
  // Starting on a healthy stream builds no new stream.
  EXPECT_EQ(r.host->input_streams_built(), 1) << "a start on a healthy stream changes flags only";

  // The sound server restarted; the default input now runs in stereo at 44.1 kHz.
  r.host->fail_input("Connection terminated");
  // The new config takes effect only because the start after the failure builds a fresh stream
  // with it.
  r.host->input_config = DeviceConfig{2, 44'100, "F32"};
  auto started = r->start_recording();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(r.host->input_streams_built(), 2);
  EXPECT_EQ(r.host->input_streams_open(), 1) << "the failed stream is dropped";
  EXPECT_EQ(r->sample_rate(), 44'100u);
  ASSERT_TRUE(r.host->feed(std::vector<float>(2 * 4410, 0.5f)));
  auto out = r->stop_and_take_samples();
  ASSERT_TRUE(out) << out.error();
  // 2 × 4410 floats are 4410 stereo frames, or 100 ms at 44.1 kHz. That converts to 4410 × 16000 /
  // 44100 = 1600 samples.
  EXPECT_EQ(out->size(), 1600u);
  EXPECT_TRUE(cap.contains("Audio device: Fake Microphone, format: F32, sample rate: 44100, channels: 2"));

  // Once open again, further starts leave it alone.
  ASSERT_TRUE(r->start_recording());
  // With the stream healthy again, no further build happens.
  EXPECT_EQ(r.host->input_streams_built(), 2);
}

TEST(AudioRecorder, StartFailsWhileNoInputOpensAndRetriesNextTime) {
  struct Case {
    const char* name;
    std::function<void(FakeAudioHost&)> setup;
    std::string error;
  };
  const Case cases[] = {
      {"no device (no sound server, or only monitors)", [](FakeAudioHost& h) { h.has_input_device = false; },
       "No input device available"},
      {"no configuration", [](FakeAudioHost& h) { h.input_config = fail("Connection refused"); },
       "Failed to get default input config: Connection refused"},
      {"stream not built", [](FakeAudioHost& h) { h.input_build_error = "Connection terminated"; },
       "Failed to build input stream: Connection terminated"},
      {"stream not started", [](FakeAudioHost& h) { h.input_start_error = "Timeout"; },
       "Failed to start stream: Timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    // Failing the input first forces the starts below to reopen it; setup then breaks the step
    // that reopening needs.
    r.host->fail_input("Connection terminated");
    c.setup(*r.host);
    log::Capture cap;
    // Both attempts fail with the same error, which shows that each start retries the open from
    // scratch.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto started = r->start_recording();
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), c.error);
    }
    EXPECT_EQ(r.host->input_streams_open(), 0);
    EXPECT_FALSE(cap.contains("Recording started (instant)"));
    // A stop after failed starts still succeeds, with no samples.
    auto out = r->stop_and_take_samples();
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->empty());

    // The input is back: the next start opens it and records.
    r.host->has_input_device = true;
    r.host->input_config = DeviceConfig{1, 16'000, "F32"};
    r.host->input_build_error.clear();
    r.host->input_start_error.clear();
    ASSERT_TRUE(r->start_recording());
    ASSERT_TRUE(r.host->feed(ramp(5)));
    EXPECT_EQ(r->stop_and_take_samples()->size(), 5u);
  }
}

TEST(AudioRecorder, ReleaseDropsTheStreamOnce) {
  log::Capture cap;
  Recorder r;
  ASSERT_TRUE(r->start_recording());
  r.host->feed(ramp(3));
  r->release();
  EXPECT_EQ(r.host->input_streams_open(), 0);
  // After release, no stream remains, so the fake host cannot deliver the block.
  EXPECT_FALSE(r.host->feed(ramp(3))) << "no stream is left to deliver";
  // A second release writes no second "Audio stream released" record.
  r->release();
  const auto messages = cap.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Audio stream released"), 1);
  // After release, start still reports success but opens no input, and the stop returns nothing.
  EXPECT_TRUE(r->start_recording());
  EXPECT_EQ(r.host->input_streams_open(), 0) << "after quit nothing opens the input again";
  auto out = r->stop_and_take_samples();
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
}

TEST(AudioRecorder, DroppingTheRecorderClosesTheStreamSilently) {
  auto host = std::make_shared<FakeAudioHost>();
  {
    auto made = AudioRecorder::create(host);
    ASSERT_TRUE(made);
    // The stream follows the move. When both objects leave the block, no stream is left open.
    AudioRecorder moved = std::move(*made);
    EXPECT_EQ(host->input_streams_open(), 1);
  }
  EXPECT_EQ(host->input_streams_open(), 0);
}

// ---- device list ----

TEST(ListInputDevices, AnswersReadableNamesInOrder) {
  auto host = std::make_shared<FakeAudioHost>();
  host->input_device_names = {"Built-in Audio", std::nullopt, "USB Headset"};
  // Devices whose name is nullopt are skipped, and the rest keep their order. A listing error
  // yields an empty list.
  EXPECT_EQ(list_input_devices(*host), (std::vector<std::string>{"Built-in Audio", "USB Headset"}));
  host->list_error = "Connection refused";
  EXPECT_TRUE(list_input_devices(*host).empty());
}

}  // namespace
}  // namespace vq::audio
