/*
 * Logs the fixed capture media role and hands it back for opening the input stream.
 */
#include "audio/ducking_preference.hpp"

#include "lib/log.hpp"

namespace vq::audio {

std::string set_ducking_preference() {
  VQ_INFO(log::kAudio, "Capture stream uses media role '{}' so that the sound server does not duck other applications",
          kCaptureMediaRole);
  return kCaptureMediaRole;
}

}  // namespace vq::audio
