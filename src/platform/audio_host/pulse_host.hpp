#pragma once
// The audio layer over the desktop sound server (libpulse with a threaded main loop; serves
// PulseAudio and PipeWire's PulseAudio service alike).
#include <memory>

#include "platform/audio_host/audio_host.hpp"

namespace vq::audio_host {

// A host with a connection of its own, made on first use from the current environment
// (PULSE_SERVER and friends) and made again when the server went away.
std::shared_ptr<AudioHost> make_pulse_host();

}  // namespace vq::audio_host
