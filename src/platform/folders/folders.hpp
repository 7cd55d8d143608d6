#pragma once
// The per-user folders of the platform. The local application-data folder of Windows is,
// on Linux, $XDG_DATA_HOME, else ~/.local/share.
#include <filesystem>
#include <optional>

namespace vq::folders {

// Absent when neither $XDG_DATA_HOME (absolute) nor $HOME is set.
std::optional<std::filesystem::path> local_data_dir();

}  // namespace vq::folders
