#pragma once
// Brings everything the program owns to life, in a fixed order, once, on the main thread.
#include "hotkey/hotkey_config.hpp"
#include "hotkey/hotkey_registration.hpp"
#include "lib/guarded.hpp"
#include "lib/result.hpp"
#include "platform/framework/app.hpp"

namespace vq::shell {

// The hotkey of the start: the saved record, else the default one, which then becomes the
// shown record and, once it has registered, the stored one. Answers the final outcome.
Result<hotkey::HotkeyRegistration> register_startup_hotkey(const hotkey::HotkeyConfig& saved,
                                                           Guarded<hotkey::HotkeyConfig>& shown);

Status setup(framework::App& app);

}  // namespace vq::shell
