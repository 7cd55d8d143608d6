#pragma once
// CPU of the program together with its web engine processes in each state that the window
// animates (or not): main screen idle, recording, processing, hotkey capture blinking, and
// the window hidden. Prints each figure with its goal; never fails.
#include <chrono>

#include "e2e/watched_program.hpp"
#include "support/fake_backend.hpp"

namespace vq::test {

// The program must be signed in to `backend`, on its main screen with the window shown and
// idle; it ends with the window hidden and the hotkey set to F9.
void window_cpu_figures(WatchedProgram& program, vq::test::FakeBackend& backend, std::chrono::seconds window);

}  // namespace vq::test
