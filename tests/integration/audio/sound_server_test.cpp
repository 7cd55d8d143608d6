// The recorder and the tones on the real sound server: speech played into the virtual
// microphone, tones recorded from the virtual speaker's monitor.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <thread>

#include "audio/audio_recorder.hpp"
#include "audio/tones.hpp"
#include "platform/audio_host/pulse_host.hpp"
#include "support/wave.hpp"

namespace vq::audio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::loud_span;
using test::read_wav;
using test::Span;
using test::Wave;

double rms(const std::vector<float>& x, std::size_t from, std::size_t count) {
  double sum = 0;
  const std::size_t end = std::min(x.size(), from + count);
  for (std::size_t i = from; i < end; ++i) sum += double(x[i]) * x[i];
  return end > from ? std::sqrt(sum / double(end - from)) : 0.0;
}

class SoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VQ_TEST_PULSE")) GTEST_SKIP() << "no sound server (run inside scripts/test-env.sh)";
    dir_ = fs::temp_directory_path() / ("velquor-audio-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(SoundServer, RecordsSpeechFromTheMicrophoneWholeAndInTime) {
  const fs::path wav = dir_ / "speech.wav";
  ASSERT_EQ(
      std::system(("espeak-ng -w '" + wav.string() + "' 'Papa packs five boxes of pepper for the trip.'").c_str()), 0);
  const Wave source = read_wav(wav);
  ASSERT_GT(source.rate, 0u);
  const Span said = loud_span(source.samples, 0.02f);
  ASSERT_TRUE(said.found);

  auto host = audio_host::make_pulse_host();
  auto recorder = AudioRecorder::create(host);
  ASSERT_TRUE(recorder) << recorder.error();
  // Started right after construction: no device start-up stands between this and the speech.
  ASSERT_TRUE(recorder->start_recording());
  ASSERT_EQ(std::system(("paplay -d virtmic '" + wav.string() + "'").c_str()), 0);
  std::this_thread::sleep_for(150ms);
  auto out = recorder->stop_and_take_samples();
  ASSERT_TRUE(out) << out.error();

  const Span heard = loud_span(*out, 0.02f);
  ASSERT_TRUE(heard.found) << "the recording is silent";
  EXPECT_GT(heard.first, 0u) << "the recording began before the speech";
  const double said_ms = 1000.0 * (said.last - said.first) / source.rate;
  const double heard_ms = 1000.0 * (heard.last - heard.first) / kTargetRate;
  EXPECT_NEAR(heard_ms, said_ms, 50.0);

  // The first word arrived with its full energy, and so did the whole.
  const double first_said = rms(source.samples, said.first, source.rate / 5);
  const double first_heard = rms(*out, heard.first, kTargetRate / 5);
  EXPECT_NEAR(first_heard / first_said, 1.0, 0.3);
  const double all_said = rms(source.samples, said.first, said.last - said.first);
  const double all_heard = rms(*out, heard.first, heard.last - heard.first);
  EXPECT_NEAR(all_heard / all_said, 1.0, 0.3);
}

TEST_F(SoundServer, ListsTheMicrophoneButNoMonitor) {
  auto host = audio_host::make_pulse_host();
  // The sources "Monitor of Microphone_Feed" and "Monitor of Virtual_Speaker" only repeat
  // what an output plays.
  EXPECT_EQ(list_input_devices(*host), std::vector<std::string>{"Virtual_Microphone"});
}

// Records the virtual speaker's monitor at the speaker's rate, mono. The program's audio layer
// never opens a monitor, so the sound server's own recorder (parec) does it, in a process of
// its own: a second connection of the sound server's library in this process would look like
// races to ThreadSanitizer (the library recycles memory between its threads unseen).
class SpeakerTap {
 public:
  SpeakerTap() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string rate = "--rate=" + std::to_string(rate_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execlp("parec", "parec", "-d", "speaker.monitor", "--raw", "--format=float32le", "--channels=1", rate.c_str(),
               "--latency-msec=10", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    fd_ = fds[0];
    if (pid_ < 0) return;
    reader_ = std::thread([this] {
      std::vector<char> pending;
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
        pending.insert(pending.end(), buffer, buffer + n);
        const std::size_t whole = pending.size() / sizeof(float);
        std::lock_guard lock(mutex_);
        const std::size_t at = samples_.size();
        samples_.resize(at + whole);
        std::memcpy(samples_.data() + at, pending.data(), whole * sizeof(float));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole * sizeof(float)));
        heard_ = true;
      }
    });
    // The keep-alive stream keeps the speaker busy, so the tap hears (silence) once it runs.
    for (int i = 0; i < 1000 && !heard(); ++i) std::this_thread::sleep_for(10ms);
  }
  ~SpeakerTap() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() { return heard(); }
  std::uint32_t rate() const { return rate_; }
  std::vector<float> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(samples_, {});
  }

 private:
  bool heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }

  std::uint32_t rate_ = 44'100;  // the null sink's rate: no conversion on the way
  pid_t pid_ = -1;
  int fd_ = -1;
  std::mutex mutex_;
  std::vector<float> samples_;
  bool heard_ = false;
  std::thread reader_;
};

// Frequency from the median distance between interpolated rising zero crossings inside
// [from, to]; the median leaves out the one long distance across a moment of silence.
double measured_frequency(const std::vector<float>& x, std::size_t from, std::size_t to, double rate) {
  std::vector<double> crossings;
  for (std::size_t i = from; i + 1 <= to && i + 1 < x.size(); ++i)
    if (x[i] < 0 && x[i + 1] >= 0) crossings.push_back(i + x[i] / (x[i] - x[i + 1]));
  if (crossings.size() < 2) return 0;
  std::vector<double> periods;
  for (std::size_t i = 1; i < crossings.size(); ++i) periods.push_back(crossings[i] - crossings[i - 1]);
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  return rate / periods[periods.size() / 2];
}

double goertzel_level(const std::vector<float>& x, double hz, double rate) {
  const double w = 2 * std::numbers::pi * hz / rate;
  std::complex<double> acc = 0;
  for (std::size_t i = 0; i < x.size(); ++i) acc += double(x[i]) * std::polar(1.0, -w * double(i));
  return 2 * std::abs(acc) / x.size();
}

TEST_F(SoundServer, TonesSoundAtTheirPitchForSixtyMilliseconds) {
  auto host = audio_host::make_pulse_host();
  SpeakerTap tap;
  ASSERT_TRUE(tap.ok()) << "cannot record the virtual speaker";
  for (float hz : {kStartToneHz, kStopToneHz}) {
    SCOPED_TRACE(hz);
    std::this_thread::sleep_for(100ms);
    tap.take();
    play_tone(hz, host);
    std::this_thread::sleep_for(400ms);
    const auto heard = tap.take();
    const Span tone = loud_span(heard, 0.0003f);  // 1 % of the tone's level
    ASSERT_TRUE(tone.found) << "no tone on the speaker";
    // The speaker's monitor can miss the first few milliseconds of any new stream (the sink
    // rewinds to mix it in; a 60 ms file played with paplay shows the same). So the length is
    // taken from where the fade-in reaches full level, plus the fade-in's nominal 10 ms, to the
    // end of the fade-out.
    const std::size_t period = static_cast<std::size_t>(tap.rate() / hz) + 1;
    std::size_t plateau = tone.first;
    for (float peak = 0; plateau < tone.last; ++plateau) {
      peak = 0;
      for (std::size_t j = plateau; j < plateau + period; ++j) peak = std::max(peak, std::abs(heard[j]));
      if (peak >= 0.95f * kToneVolume) break;
    }
    // Only the time that sounds counts, and only a lower bound: on a saturated machine the
    // tone's stream may be starved for a moment (a gap), and the sink may rewind to catch up,
    // which a monitor source cannot take back (the same audio twice). The tone's exact length
    // is checked frame by frame in the unit tests.
    std::size_t sounding = 0;
    for (std::size_t j = plateau; j < tone.last; j += period) {
      const std::size_t end = std::min(j + period, tone.last);
      float peak = 0;
      for (std::size_t k = j; k < end; ++k) peak = std::max(peak, std::abs(heard[k]));
      if (peak >= 0.0003f) sounding += end - j;
    }
    const double ms = 10.0 + 1000.0 * sounding / tap.rate();
    EXPECT_GE(ms, 55.0);
    EXPECT_GE(1000.0 * (tone.last - tone.first) / tap.rate(), 50.0) << "most of the tone is heard";
    EXPECT_NEAR(measured_frequency(heard, tone.first, tone.last, tap.rate()), hz, hz * 0.02);
    EXPECT_NEAR(rms(heard, tone.first + tap.rate() / 50, tap.rate() / 50), 0.03 / std::sqrt(2.0), 0.004)
        << "the plateau plays at volume 0.03";
  }
}

TEST_F(SoundServer, OverlappingTonesBothSound) {
  auto host = audio_host::make_pulse_host();
  SpeakerTap tap;
  ASSERT_TRUE(tap.ok());
  std::this_thread::sleep_for(100ms);
  tap.take();
  play_tone(kStartToneHz, host);
  std::this_thread::sleep_for(30ms);
  play_tone(kStopToneHz, host);
  std::this_thread::sleep_for(400ms);
  const auto heard = tap.take();
  const Span both = loud_span(heard, 0.003f);
  ASSERT_TRUE(both.found);
  const std::vector<float> part(heard.begin() + both.first, heard.begin() + both.last);
  EXPECT_GT(goertzel_level(part, kStartToneHz, tap.rate()), 0.005);
  EXPECT_GT(goertzel_level(part, kStopToneHz, tap.rate()), 0.005);
}

}  // namespace
}  // namespace vq::audio
