/*
 * Tests that the application context built from the embedded asset table carries the expected main
 * window, identity, package, dev and build sources, plugins, security and icon settings, and that
 * the semantic version parser accepts and refuses the listed texts. The fixture builds the context
 * again before each test and moves it into ctx_, so every TEST_F reads a fresh copy. A build
 * failure stops the test in SetUp, and gtest then skips the test body. The version cases also
 * check the round trip back to text.
 */
#include "shell/context.hpp"

#include <gtest/gtest.h>

namespace vq::shell {
namespace {

class GeneratedContext : public testing::Test {
 protected:
  void SetUp() override {
    // generated_context returns either a context or an error text. ASSERT_TRUE prints that error,
    // and on failure SetUp returns before ctx_ is assigned.
    auto built = generated_context(embedded_asset_table());
    ASSERT_TRUE(built) << built.error();
    ctx_ = std::move(*built);
  }
  ApplicationContext ctx_;
};

TEST_F(GeneratedContext, DeclaresTheOneMainWindow) {
  ASSERT_EQ(ctx_.config.windows.size(), 1u);
  const auto& w = ctx_.config.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "VelquorAI");
  EXPECT_EQ(w.width, 480);
  EXPECT_EQ(w.height, 680);
  EXPECT_FALSE(w.x || w.y || w.center);  // placed by the system
  EXPECT_FALSE(w.min_width || w.min_height || w.max_width || w.max_height);
  EXPECT_TRUE(w.create && w.visible && w.focus && w.focusable);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.decorations && w.shadow && w.drag_drop_enabled);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.always_on_bottom);
  EXPECT_FALSE(w.skip_taskbar || w.content_protected || w.visible_on_all_workspaces);
  EXPECT_FALSE(w.zoom_hotkeys_enabled || w.incognito || w.devtools);
}

TEST_F(GeneratedContext, CarriesIdentityPackageAndSources) {
  const auto& c = ctx_.config;
  EXPECT_EQ(c.product_name, "VelquorAI");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, kIdentifier);
  EXPECT_EQ(c.dev_url.scheme, "http");
  EXPECT_EQ(c.dev_url.host, "localhost");
  EXPECT_EQ(c.dev_url.port, 1420);
  EXPECT_EQ(c.dev_url.path, "/");
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_EQ(c.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                               "icons/icon.icns", "icons/icon.ico"}));
  // Comparing the compact JSON text rather than the parsed value makes the key nesting and the
  // array part of the expectation, without any white space.
  EXPECT_EQ(json::to_compact(c.plugins), R"({"deep-link":{"desktop":{"schemes":["velquorai"]}}})");
  EXPECT_FALSE(c.security.csp || c.security.dev_csp || c.security.freeze_prototype || c.security.isolation ||
               c.security.inject_framework_library);

  const auto& p = ctx_.package_info;
  EXPECT_EQ(p.name, "VelquorAI");
  // The two empty strings are the pre-release and build parts, as in the parser cases below.
  EXPECT_EQ(p.version, (framework::SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(p.crate_name, "velquorai");
  EXPECT_FALSE(p.authors.empty() || p.description.empty());

  // This compares addresses, so the context must point at the very table object returned by
  // embedded_asset_table.
  EXPECT_EQ(ctx_.assets, &embedded_asset_table());
  EXPECT_EQ(ctx_.pattern, framework::PatternMode::direct);
  EXPECT_FALSE(ctx_.app_icon || ctx_.tray_icon);
  EXPECT_TRUE(ctx_.extra_page_scripts.empty());
}

TEST_F(GeneratedContext, DefaultWindowIconIsAnOpaque32By32Image) {
  ASSERT_TRUE(ctx_.default_window_icon);
  const auto& icon = *ctx_.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // The pixels are stored as RGBA bytes: 32 × 32 pixels × 4 bytes = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  int cyan = 0;
  // Stepping by 4 puts red at i, green at i + 1, blue at i + 2 and alpha at i + 3.
  for (size_t i = 0; i < icon.rgba.size(); i += 4) {
    EXPECT_GE(icon.rgba[i + 3], 250) << "pixel " << i / 4;
    // A pixel counts as cyan when green and blue are both above 150 and red is below 100.
    if (icon.rgba[i + 1] > 150 && icon.rgba[i + 2] > 150 && icon.rgba[i] < 100) ++cyan;
  }
  EXPECT_GT(cyan, 100);  // the speech bubble, not a blank square
}

TEST(SemVer, ParsesVersionsAndRefusesMalformedOnes) {
  struct Case {
    std::string text;
    bool ok;
    framework::SemVer value;
  };
  const std::vector<Case> cases = {
      {"0.1.0", true, {0, 1, 0, "", ""}},
      {"10.20.30", true, {10, 20, 30, "", ""}},
      {"1.2.3-beta.1", true, {1, 2, 3, "beta.1", ""}},
      {"1.2.3+build.5", true, {1, 2, 3, "", "build.5"}},
      {"1.2.3-rc.1+b7", true, {1, 2, 3, "rc.1", "b7"}},
      {"1.2", false, {}},
      {"1.2.3.4", false, {}},
      {"01.2.3", false, {}},
      {"1.2.x", false, {}},
      {"1.2.3-", false, {}},
      {"1.2.3-a..b", false, {}},
      {"", false, {}},
      {"99999999999999999999.0.0", false, {}},
  };
  // Each text must parse exactly when ok is set. Refused cases include a missing or an extra part,
  // a leading zero, a non-digit, an empty or doubled pre-release dot, empty input, and a number
  // too large to hold.
  for (const auto& c : cases) {
    auto v = framework::parse_semver(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    if (v && c.ok) {
      EXPECT_EQ(*v, c.value) << c.text;
      // to_string must give back the input, so every accepted case is written in the form the
      // printer produces.
      EXPECT_EQ(v->to_string(), c.text);
    }
  }
}

}  // namespace
}  // namespace vq::shell
