#pragma once
// The compiled-in application configuration: who the program is, its one window, where the
// page comes from, the icons, the module configuration and the window's permissions.
#include <string_view>

#include "lib/identity.hpp"
#include "lib/result.hpp"
#include "platform/framework/context.hpp"

namespace vq::shell {

using framework::ApplicationConfig;
using framework::ApplicationContext;
using framework::EmbeddedAssetTable;
using framework::PackageInfo;

inline constexpr std::string_view kProductName = identity::kProductName;
inline constexpr std::string_view kVersion = identity::kVersion;
inline constexpr std::string_view kIdentifier = identity::kAppId;
inline constexpr std::string_view kMainWindow = "main";

// Generated at build time from the built page folder and icons/32x32.png.
const EmbeddedAssetTable& embedded_asset_table();
framework::Icon default_window_icon();

// Assembles the configuration around the page files. Reads no file and touches nothing
// outside its result; an error only when one of the fixed values cannot be converted.
Result<ApplicationContext> generated_context(const EmbeddedAssetTable& assets);

}  // namespace vq::shell
