#include "platform/audio_host/audio_host.hpp"

#include <mutex>

#include "platform/audio_host/pulse_host.hpp"

namespace vq::audio_host {

std::shared_ptr<AudioHost> default_host() {
  // One connection for the process: the recorder and every tone share it.
  static std::mutex mutex;
  static std::shared_ptr<AudioHost> host;
  std::lock_guard lock(mutex);
  if (!host) host = make_pulse_host();
  return host;
}

}  // namespace vq::audio_host
