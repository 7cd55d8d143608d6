#pragma once
// What the framework is given at start: the compiled-in application configuration, the
// page files, the default window icon and the window permissions. The program fills it in
// (shell/context.hpp); the framework only reads it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/framework/allowlist.hpp"
#include "platform/framework/asset_table.hpp"
#include "platform/framework/semver.hpp"
#include "platform/framework/url.hpp"
#include "platform/json/json.hpp"

namespace vq::framework {

// Raw pixels: 8-bit red, green, blue and alpha, rows from the top.
struct Icon {
  std::span<const unsigned char> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a path of the asset table
  std::string title;
  double width = 800;  // inner size, logical pixels
  double height = 600;
  std::optional<double> x, y;  // none: the system places the window
  bool center = false;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  bool devtools = false;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the package name in lower case
};

struct SecurityConfig {
  std::optional<std::string> csp;  // none: the page is served without a policy
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool isolation = false;  // the page calls the host directly
  bool inject_framework_library = false;
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user folders (logs, web data)
  std::vector<WindowConfig> windows;
  Url dev_url;
  std::string frontend_dist;
  std::vector<std::string> icons;
  json::Json plugins = json::Json::object();  // module configuration, by module name
  SecurityConfig security;
};

enum class PatternMode { direct, isolation };

struct ApplicationContext {
  ApplicationConfig config;
  const EmbeddedAssetTable* assets = nullptr;
  std::optional<Icon> default_window_icon;
  std::optional<Icon> app_icon;
  std::optional<Icon> tray_icon;
  PackageInfo package_info;
  PatternMode pattern = PatternMode::direct;
  CommandAllowlist allowlist;
  std::vector<std::string> extra_page_scripts;
};

}  // namespace vq::framework
