/*
 * Builds the framework's application context from fixed values: the product identity, the one main
 * window, the development server address, the page folder, the icons, the deep-link scheme, the
 * package description and a single capability from which the window's command allowlist is built.
 * Each of the three conversions that can fail (the address, the version and the allowlist) becomes
 * an error text prefixed with what was being converted. The finished context keeps only the
 * address of the caller's asset table, so that table has to outlive it.
 */
#include "shell/context.hpp"

#include <fmt/format.h>

namespace vq::shell {

namespace {

framework::WindowConfig main_window() {
  framework::WindowConfig w;
  w.label = std::string(kMainWindow);
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.width = 480;
  w.height = 680;
  // Everything else keeps the framework's defaults: placed by the system, visible, focused,
  // resizable, decorated, with a taskbar entry, no zoom shortcuts, no private browsing.
  return w;
}

}  // namespace

Result<ApplicationContext> generated_context(const EmbeddedAssetTable& assets) {
  ApplicationContext ctx;
  auto& config = ctx.config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows.push_back(main_window());

  // The address is a literal, so this fails only if the framework's parser rejects it; the error
  // names the development server address.
  auto dev_url = framework::parse_url("http://localhost:1420/");
  if (!dev_url) return fail(fmt::format("development server address: {}", dev_url.error()));
  config.dev_url = std::move(*dev_url);
  config.frontend_dist = "../dist";
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  config.plugins = json::Json::object();
  // The desktop scheme list for deep links holds the package name as its only entry.
  config.plugins["deep-link"]["desktop"]["schemes"] = json::Json::array({identity::kPackageName});
  // No content-security policy: the stylesheet imports its font from an outside service.
  config.security = framework::SecurityConfig{};

  auto version = framework::parse_semver(kVersion);
  if (!version) return fail(fmt::format("package version: {}", version.error()));
  ctx.package_info = PackageInfo{std::string(kProductName), *version, "The VelquorAI developers",
                                 "Voice dictation from the tray: speak, and the text is typed where you work.",
                                 identity::kPackageName};

  framework::Capability capability{
      "default",
      {std::string(kMainWindow)},
      {"core:app:default", "core:event:default", "core:image:default", "core:menu:default", "core:path:default",
       "core:resources:default", "core:tray:default", "core:webview:default", "core:window:default", "shell:allow-open",
       "deep-link:default"},
      false};
  // The allowlist comes from the default catalogue and this one capability alone; any error from
  // building it becomes this function's error, prefixed with "window permissions".
  auto allowlist = framework::CommandAllowlist::build(framework::default_catalogue(), {capability});
  if (!allowlist) return fail(fmt::format("window permissions: {}", allowlist.error()));
  ctx.allowlist = std::move(*allowlist);

  // Only the pointer is stored, not a copy of the table.
  ctx.assets = &assets;
  ctx.default_window_icon = default_window_icon();
  ctx.pattern = framework::PatternMode::direct;
  return ctx;
}

}  // namespace vq::shell
