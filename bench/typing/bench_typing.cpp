// Typing speed into a real GTK text field: type_text against `xdotool type` on the same
// long mixed text (ASCII, accented letters, emoji, line feeds). Prints characters per second
// from the start of typing until the field holds the whole text, and whether it arrived exactly.
// Usage: bench_typing [characters]   (needs an X display; run under scripts/test-env.sh)
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/unicode/unicode.hpp"
#include "support/text_window_client.hpp"
#include "text_input/text_input.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string mixed_text(std::size_t chars) {
  const std::vector<std::string> samples = {
      "The quick brown fox jumps over the lazy dog. ",
      "Grüße aus München, señor! ",
      "Déjà vu: naïve café, façade, smörgåsbord. ",
      "Emoji 😀👍🎉 ",
      "Zahlen 1234567890 und Zeichen (a+b)*c=d; ",
      "\n",
      "Ελληνικά και русский текст. ",
      "Tabs\tand more text, ",
  };
  std::string text;
  std::size_t count = 0;
  for (std::size_t i = 0; count < chars; ++i) {
    const auto& sample = samples[i % samples.size()];
    text += sample;
    count += vq::unicode::count_chars(sample);
  }
  return text;
}

struct Run {
  double seconds = 0;
  bool exact = false;
  std::size_t arrived = 0;
};

template <class TypeFn>
Run measure(vq::test::TextWindow& window, const std::string& text, TypeFn&& type) {
  Run run;
  if (!window.clear()) return run;
  auto start = Clock::now();
  if (!type()) return run;
  std::string got = window.wait_for(text, std::chrono::seconds(600), std::chrono::seconds(3));
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.exact = got == text;
  run.arrived = vq::unicode::count_chars(got);
  return run;
}

bool run_xdotool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void report(const char* name, std::size_t chars, const Run& run) {
  if (run.seconds <= 0) {
    fmt::print("{:<26} did not run\n", name);
    return;
  }
  fmt::print("{:<26} {:>9.0f} chars/s  {:>7.2f} s  arrived {}/{}  exact: {}\n", name, chars / run.seconds, run.seconds,
             run.arrived, chars, run.exact ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    fmt::print("bench_typing: skipped, no X display (run under scripts/test-env.sh)\n");
    return 0;
  }
  const std::size_t wanted = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const std::string text = mixed_text(wanted);
  const std::size_t chars = vq::unicode::count_chars(text);

  vq::test::TextWindow window(VQ_TEXT_WINDOW_PROGRAM);
  if (!window.ok()) {
    fmt::print(stderr, "bench_typing: {}\n", window.error());
    return 1;
  }
  auto input = vq::text_input::init_text_input();
  if (!input) {
    fmt::print(stderr, "bench_typing: {}\n", input.error());
    return 1;
  }

  fmt::print("text: {} characters, {} bytes, mixed ASCII, accents, emoji, line feeds, tabs\n", chars, text.size());
  Run ours = measure(window, text, [&] { return vq::text_input::type_text(*input, text).has_value(); });
  report("type_text", chars, ours);
  Run xdo = measure(window, text, [&] { return run_xdotool({"xdotool", "type", "--", text}); });
  report("xdotool type", chars, xdo);
  Run xdo_fast = measure(window, text, [&] { return run_xdotool({"xdotool", "type", "--delay", "0", "--", text}); });
  report("xdotool type --delay 0", chars, xdo_fast);
  if (xdo.seconds > 0 && ours.seconds > 0)
    fmt::print("type_text is {:.1f}x xdotool type\n", xdo.seconds / ours.seconds);

  // The goal: more than 2,000 characters per second with nothing lost or reordered, although the
  // keys go out in short runs with a look for pressed keys before each.
  const bool met = ours.exact && ours.seconds > 0 && chars / ours.seconds > 2000;
  fmt::print("goal (> 2000 chars/s, exact): {}\n", met ? "met" : "NOT met");
  return met ? 0 : 1;
}
