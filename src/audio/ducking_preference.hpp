#pragma once
// Keeps other applications' sound from being lowered while the microphone is open.
#include <string>

namespace vq::audio {

// The sound server's media role of the capture stream. Desktop sound servers duck or cork
// other streams only while a communication ("phone") stream runs, so capture as production.
inline constexpr const char* kCaptureMediaRole = "production";

// Chooses how the capture stream is opened so that nothing is ducked, logs what was done and
// answers the media role to open the stream with. Never fails. (A Windows build writes the
// per-user ducking preference here.)
std::string set_ducking_preference();

}  // namespace vq::audio
