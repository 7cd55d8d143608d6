#pragma once

namespace vq::shell {

// Builds and runs the application; returns the exit code the framework was asked for.
int run(int argc, char** argv);

}  // namespace vq::shell
