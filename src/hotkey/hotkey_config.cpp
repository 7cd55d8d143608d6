#include "hotkey/hotkey_config.hpp"
