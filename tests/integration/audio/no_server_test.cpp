// Without a reachable sound server nothing opens, and nothing hangs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "audio/audio_recorder.hpp"
#include "audio/tones.hpp"
#include "platform/audio_host/pulse_host.hpp"

namespace vq::audio {
namespace {

TEST(NoSoundServer, NothingOpens) {
  // A socket path where nobody listens ("Connection refused"); no daemon is spawned.
  const auto dead = std::filesystem::temp_directory_path() / "velquor-no-such-pulse-socket";
  ASSERT_EQ(setenv("PULSE_SERVER", ("unix:" + dead.string()).c_str(), 1), 0);

  auto host = audio_host::make_pulse_host();
  auto made = AudioRecorder::create(host);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "No input device available");
  EXPECT_TRUE(list_input_devices(*host).empty());
  EXPECT_EQ(host->default_output_device(), nullptr);
  play_tone_thread(host, kStartToneHz);  // ends at once, silently
}

}  // namespace
}  // namespace vq::audio
