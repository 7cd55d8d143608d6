#pragma once
// The framework's add-on modules the program installs: logging and shell.
#include <filesystem>

#include "lib/log.hpp"
#include "platform/framework/app.hpp"

namespace vq::framework {

// Records go to standard output and to "<local data>/<identifier>/logs/<product name>.log";
// records above max_level are dropped.
Plugin logging_plugin(log::Level max_level = log::Level::info);

// Where the logging plugin writes for this configuration; absent without a home folder.
std::optional<std::filesystem::path> log_file_path(const ApplicationConfig& config);

// Opens web, mail and telephone links in the default browser ("plugin:shell|open" with
// {"path": address}) and installs the page script that sends such links there.
Plugin shell_plugin();

}  // namespace vq::framework
