/*
 * Collects input device names from the host; a failed listing gives an empty list, and a device
 * whose name cannot be read is skipped.
 */
#include "audio/audio_recorder.hpp"
#include "platform/audio_host/audio_host.hpp"

namespace vq::audio {

std::vector<std::string> list_input_devices(audio_host::AudioHost& host) {
  std::vector<std::string> names;
  auto devices = host.input_devices();
  if (!devices) return names;
  for (const auto& device : *devices)
    if (auto name = device->name()) names.push_back(std::move(*name));
  return names;
}

}  // namespace vq::audio
