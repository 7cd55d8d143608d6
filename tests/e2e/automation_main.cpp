// The program with WebDriver automation allowed, for driving its real window in tests.
// WebKitWebDriver starts it with "--automation"; nothing else is accepted.
#include <cstdio>
#include <string_view>

#include "platform/framework/app.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) != "--automation") {
      std::fprintf(stderr, "unknown argument: %s\nusage: %s [--automation]\n", argv[i], argv[0]);
      return 2;
    }
  vq::framework::allow_automation();
  return vq::shell::run(argc, argv);
}
