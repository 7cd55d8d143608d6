/*
 * Tests the command allowlist, which decides whether a call to a built-in command is granted from
 * a given window and page origin. It is checked both as generated for the program and as built by
 * hand from capability entries, and the glob patterns that match window labels are tested as well.
 * The program's list comes from the generated shell context over the embedded asset table. check
 * answers with a value or an error that holds a reason, and granted lists the keys of the form
 * "module|command" open to a window.
 */
#include "platform/framework/allowlist.hpp"

#include <gtest/gtest.h>

#include <map>

#include "platform/framework/glob.hpp"
#include "shell/context.hpp"

namespace vq::framework {
namespace {

// The function-local static builds the context once, on the first call, and every test shares it;
// value() assumes that build succeeded.
const CommandAllowlist& program_allowlist() {
  static const auto context = shell::generated_context(shell::embedded_asset_table());
  return context.value().allowlist;
}

TEST(ProgramPermissions, DecideEachBuiltInCallByCommandWindowAndOrigin) {
  struct Case {
    std::string command;
    std::string window;
    bool own_page;
    bool allowed;
  };
  // own_page false stands for a page that is not of the program's origin; a command without the
  // "plugin:" form, or without a "|command" part, is refused like any unknown one.
  const std::vector<Case> cases = {
      {"plugin:event|listen", "main", true, true},
      {"plugin:event|unlisten", "main", true, true},
      {"plugin:shell|open", "main", true, true},
      {"plugin:deep-link|get_current", "main", true, true},
      {"plugin:window|inner_size", "main", true, true},
      {"plugin:log|log", "main", true, false},        // in the catalogue, never granted
      {"plugin:shell|execute", "main", true, false},  // only "open" is granted
      {"plugin:window|close", "main", true, false},   // outside the default set
      {"plugin:nosuch|thing", "main", true, false},
      {"plugin:event|listen", "settings", true, false},  // the pattern is "main" only
      {"plugin:event|listen", "main2", true, false},
      {"plugin:event|listen", "", true, false},
      {"plugin:event|listen", "main", false, false},  // a page of another origin
      {"toggle_dictation", "main", true, false},      // not a built-in: not this list's business
      {"plugin:event", "main", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.window);
    auto verdict = program_allowlist().check(c.command, c.window, c.own_page);
    EXPECT_EQ(verdict.has_value(), c.allowed);
    // Every refusal must carry a reason, so an empty error string fails the test.
    if (!verdict) {
      EXPECT_FALSE(verdict.error().empty());
    }
  }
}

TEST(ProgramPermissions, GrantNinetyCommandsToMainInTheirModules) {
  std::map<std::string, int> per_module;
  auto granted = program_allowlist().granted("main");
  // Keys carry no "plugin:" prefix; the text before the bar names the module, e.g. "menu|popup"
  // counts toward "menu". A key without a bar would count whole, since find gives npos and substr
  // then takes everything.
  for (const auto& key : granted) ++per_module[key.substr(0, key.find('|'))];
  const std::map<std::string, int> expected = {
      {"app", 7},       {"deep-link", 1}, {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 8},
      {"resources", 1}, {"shell", 1},     {"tray", 11}, {"webview", 4}, {"window", 26},
  };
  EXPECT_EQ(per_module, expected);
  // The eleven module counts add up to 90 (7+1+4+5+22+8+1+1+11+4+26), so no key falls outside the
  // listed modules.
  EXPECT_EQ(granted.size(), 90u);
  // A label that no capability's window pattern matches is granted nothing at all.
  EXPECT_TRUE(program_allowlist().granted("other").empty());
}

TEST(CommandAllowlistBuild, RefusesUnknownPermissionsAndBadPatterns) {
  struct Case {
    std::vector<std::string> windows;
    std::vector<std::string> permissions;
    bool ok;
  };
  // Core modules must be named with the "core:" prefix and plugins without it; window patterns
  // compile as globs, so "[main" fails the whole build.
  const std::vector<Case> cases = {
      {{"main"}, {"core:event:default", "shell:allow-open"}, true},
      {{"main"}, {"core:event:allow-listen", "core:event:deny-listen"}, true},
      {{"main"}, {"event:default"}, false},       // a core module without its prefix
      {{"main"}, {"core:shell:default"}, false},  // a plugin with the core prefix
      {{"main"}, {"shell:allow-nothing"}, false},
      {{"main"}, {"nothing"}, false},
      {{"[main"}, {"shell:allow-open"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.permissions.front());
    // Each case builds a list from a single capability named "test", over the default catalogue.
    auto list = CommandAllowlist::build(default_catalogue(), {{"test", c.windows, c.permissions}});
    EXPECT_EQ(list.has_value(), c.ok) << (list ? "" : list.error());
  }
}

TEST(CommandAllowlistBuild, DenyWinsOverAllow) {
  // Capability "a" grants the event defaults to every window, while "b" denies emit to "main"
  // only. A deny takes effect only where its own window pattern matches: emit stays granted to
  // "other", and listen stays granted to "main".
  auto list = CommandAllowlist::build(
      default_catalogue(), {{"a", {"*"}, {"core:event:default"}}, {"b", {"main"}, {"core:event:deny-emit"}}});
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list->check("plugin:event|emit", "other", true));
  EXPECT_FALSE(list->check("plugin:event|emit", "main", true));
  EXPECT_TRUE(list->check("plugin:event|listen", "main", true));
}

// In a pattern, * matches any run of characters including none, ? matches exactly one, [..] is a
// class with ranges and ! for negation, and a backslash makes the next character literal; a match
// must cover the whole text.
TEST(GlobPattern, MatchesWindowLabels) {
  struct Case {
    std::string pattern, text;
    bool match;
  };
  const std::vector<Case> cases = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"*", "", true},
      {"*", "anything", true},
      {"m*n", "main", true},
      {"m*n", "mainx", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"win-[0-9]", "win-7", true},
      {"win-[0-9]", "win-x", false},
      {"win-[!0-9]", "win-x", true},
      {"a\\*", "a*", true},
      {"a\\*", "ab", false},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b*", "xxbxxaxx", false},
  };
  for (const auto& c : cases) {
    auto glob = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(glob) << c.pattern;
    EXPECT_EQ(glob->matches(c.text), c.match) << c.pattern << " ~ " << c.text;
  }
  // An unclosed class, a trailing backslash and a reversed range are all refused at compile time.
  for (std::string bad : {"[abc", "a\\", "[z-a]"}) EXPECT_FALSE(GlobPattern::compile(bad)) << bad;
}

}  // namespace
}  // namespace vq::framework
