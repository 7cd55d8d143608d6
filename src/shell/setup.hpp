#pragma once
// Brings everything the program owns to life, in a fixed order, once, on the main thread.
#include "lib/result.hpp"
#include "platform/framework/app.hpp"

namespace vq::shell {

Status setup(framework::App& app);

}  // namespace vq::shell
