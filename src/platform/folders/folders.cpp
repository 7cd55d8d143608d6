/*
 * Resolves the per-user data folder from the environment, taking XDG_DATA_HOME only when it is
 * absolute, else HOME's .local/share.
 */
#include "platform/folders/folders.hpp"

#include <cstdlib>

namespace vq::folders {

std::optional<std::filesystem::path> local_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

}  // namespace vq::folders
