// The shipped program's figures, measured from outside as a user meets them: start-up until
// its window is mapped, idle CPU and memory with the window shown, hotkey press until the
// recording has started, and stop press until the first character arrives in another
// application, and the CPU of each state of the window (window_cpu.cpp). The speech road is
// the vendor backend on loopback, answering at once.
// Prints median, min and max; a missed goal is reported, not failed. Exits 1 only when a
// figure could not be taken.
//   VQ_BENCH_QUICK=1   fewer runs and a 10 s idle window, for trying it out
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "e2e/proc_usage.hpp"
#include "e2e/program.hpp"
#include "e2e/watched_program.hpp"
#include "e2e/window_cpu.hpp"
#include "e2e/x_probe.hpp"
#include "support/fake_backend.hpp"
#include "support/text_window_client.hpp"

namespace {

using namespace std::chrono_literals;
using vq::test::Clock;

constexpr const char* kTranscript = "um hello from the benchmark";
constexpr const char* kTyped = "Hello from the benchmark.";  // fillers removed, then the backend's full stop

struct Plan {
  int starts;
  int dictations;
  std::chrono::seconds idle;
  std::chrono::milliseconds speaking;
};

Plan plan() {
  const char* quick = std::getenv("VQ_BENCH_QUICK");
  if (quick && *quick && std::string(quick) != "0") return {2, 3, 10s, 500ms};
  return {5, 10, 60s, 1000ms};
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One figure over repeated runs; every run is listed so that a warm-up outlier is visible.
void print_figure(const std::string& name, std::vector<double> values, const std::string& goal = {},
                  double goal_ms = 0) {
  if (values.empty()) {
    fmt::print("{}: no value\n", name);
    return;
  }
  auto runs = values;
  std::sort(values.begin(), values.end());
  double median = values.size() % 2 ? values[values.size() / 2]
                                    : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
  fmt::print("{}: median {:.1f} ms, min {:.1f} ms, max {:.1f} ms (n={})", name, median, values.front(), values.back(),
             values.size());
  if (!goal.empty()) fmt::print("  goal {} -> {}", goal, median <= goal_ms ? "OK" : "OVER");
  fmt::print("\n    runs:");
  for (double v : runs) fmt::print(" {:.1f}", v);
  fmt::print("\n");
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

struct Started {
  std::unique_ptr<vq::test::Sandbox> sandbox;
  std::unique_ptr<vq::test::WatchedProgram> program;
  double to_window_ms = -1;
  double to_hotkey_ms = -1;
};

Started start_program(const std::string& backend_url) {
  Started s;
  s.sandbox = std::make_unique<vq::test::Sandbox>();
  s.sandbox->write_config(
      nlohmann::json{{"backend_url", backend_url}, {"auth_token", "bench-token"}, {"auto_punctuation", true}}.dump(2));
  vq::test::MapWatch watch;
  if (!watch.ok()) return s;
  s.program = std::make_unique<vq::test::WatchedProgram>(VQ_PROGRAM_PATH, s.sandbox->environment());
  if (!s.program->ok()) return s;
  if (auto mapped = watch.wait_for_window_of(s.program->pid(), 60s))
    s.to_window_ms = ms(*mapped - s.program->started_at());
  if (auto ready = s.program->wait_for(vq::test::stdout_has("Global hotkey registered: "), 0, 60s))
    s.to_hotkey_ms = ms(ready->at - s.program->started_at());
  return s;
}

void print_memory(const std::string& when, pid_t pid) {
  auto own = vq::test::memory_of(pid);
  auto tree = vq::test::tree_memory(pid);
  if (!own) {
    fmt::print("memory {}: the program has gone\n", when);
    return;
  }
  fmt::print("memory {}: program VmRSS {:.1f} MiB, VmHWM {:.1f} MiB  goal <= 150 MiB -> {}\n", when, own->rss_mib,
             own->hwm_mib, own->rss_mib <= 150 ? "OK" : "OVER");
  fmt::print("    of the VmRSS: anonymous {:.1f} MiB, files (binary and libraries) {:.1f} MiB, shared {:.1f} MiB\n",
             own->anon_mib, own->file_mib, own->shmem_mib);
  fmt::print("    with its helper processes ({}): RSS sum {:.1f} MiB, PSS {:.1f} MiB\n",
             vq::test::process_tree(pid).size() - 1, tree.rss_mib, tree.pss_mib);
}

// CPU share of one core over `window`, for the program alone and with its helper processes.
bool measure_idle(pid_t pid, std::chrono::seconds window) {
  auto threads_before = vq::test::thread_cpu_seconds(pid);
  auto before = vq::test::tree_cpu_seconds(pid);
  auto from = Clock::now();
  std::this_thread::sleep_for(window);
  auto after = vq::test::tree_cpu_seconds(pid);
  auto threads_after = vq::test::thread_cpu_seconds(pid);
  double seconds = std::chrono::duration<double>(Clock::now() - from).count();
  if (!before.contains(pid) || !after.contains(pid)) {
    fmt::print("idle CPU: the program has gone\n");
    return false;
  }
  double own = after[pid] - before[pid];
  double tree = 0;
  for (const auto& [p, s] : after)
    if (before.contains(p)) tree += s - before[p];
  double own_percent = 100 * own / seconds;
  fmt::print("idle CPU over {:.0f} s, window shown: program {:.2f} % of one core  goal < 0.5 % -> {}\n", seconds,
             own_percent, own_percent < 0.5 ? "OK" : "OVER");
  fmt::print("    with its helper processes: {:.2f} % (clock tick {} ms)\n", 100 * tree / seconds,
             1000 / ::sysconf(_SC_CLK_TCK));
  // Where the program's share went, busiest threads first.
  std::vector<std::pair<double, std::string>> busy;
  for (const auto& [tid, t] : threads_after)
    if (auto it = threads_before.find(tid); it != threads_before.end() && t.seconds > it->second.seconds)
      busy.emplace_back(t.seconds - it->second.seconds, fmt::format("{} ({})", t.name, tid));
  std::sort(busy.rbegin(), busy.rend());
  fmt::print("    busiest threads of the program:");
  for (std::size_t i = 0; i < std::min<std::size_t>(busy.size(), 5); ++i)
    fmt::print(" {} {:.2f} %{}", busy[i].second, 100 * busy[i].first / seconds,
               i + 1 < std::min<std::size_t>(busy.size(), 5) ? "," : "");
  fmt::print("\n");
  return true;
}

struct DictationFigures {
  std::vector<double> to_recording;   // hotkey press -> "Recording started" log line
  std::vector<double> to_first_char;  // stop press -> first character in the text window
  std::vector<double> to_stopping;    // stop press -> "Toggle: stopping" trace
  std::vector<double> to_improved;    // stop press -> "Improved" trace
  std::vector<double> polling_error;  // last empty answer -> first non-empty one: how much to_first_char may err high
};

// Hotkey dictations into the text window; false when a run broke.
bool dictate(vq::test::WatchedProgram& program, int runs, std::chrono::milliseconds speaking, DictationFigures& f) {
  vq::test::KeyPresser keys;
  if (!keys.ok()) {
    fmt::print("cannot press keys: no X display or no XTest\n");
    return false;
  }
  // Started after the program's window: it takes the keyboard focus as it appears.
  vq::test::TextWindow window(VQ_TEXT_WINDOW_PROGRAM);
  if (!window.ok()) {
    fmt::print("text window: {}\n", window.error());
    return false;
  }
  auto last_stop = Clock::now() - 1s;
  for (int run = 0; run < runs; ++run) {
    if (!window.clear()) return false;
    // A toggle press within 300 ms of the previous one is dropped on purpose.
    std::this_thread::sleep_until(last_stop + 500ms);

    auto mark = program.mark();
    auto pressed = keys.press_hotkey();
    auto started = program.wait_for(vq::test::stdout_has("Recording started (instant)"), mark, 5s);
    if (!started) {
      fmt::print("run {}: the hotkey press did not start a recording\n", run + 1);
      return false;
    }
    f.to_recording.push_back(ms(started->at - pressed));
    std::this_thread::sleep_for(speaking);

    mark = program.mark();
    auto stop = keys.press_hotkey();
    last_stop = stop;
    // The window answers within a fraction of a millisecond; a 1 ms pause between questions
    // keeps the polling off the program's cores. The figure ends at the first non-empty answer.
    std::optional<Clock::time_point> first;
    auto last_empty = stop;
    for (auto deadline = stop + 10s; Clock::now() < deadline;) {
      auto text = window.text();
      if (!text) break;
      if (!text->empty()) {
        first = Clock::now();
        break;
      }
      last_empty = Clock::now();
      std::this_thread::sleep_for(1ms);
    }
    if (!first) {
      fmt::print("run {}: nothing arrived in the text window\n{}", run + 1, program.transcript());
      return false;
    }
    f.to_first_char.push_back(ms(*first - stop));
    f.polling_error.push_back(ms(*first - last_empty));
    if (auto line = program.wait_for(vq::test::stderr_has("Toggle: stopping"), mark, 1s))
      f.to_stopping.push_back(ms(line->at - stop));
    if (auto line = program.wait_for(vq::test::stderr_has("Improved: "), mark, 1s))
      f.to_improved.push_back(ms(line->at - stop));
    if (auto typed = window.wait_for(kTyped, 10s); typed != kTyped)
      fmt::print("run {}: typed \"{}\", expected \"{}\"\n", run + 1, typed, kTyped);
  }
  return true;
}

}  // namespace

int main() {
  if (!std::getenv("VQ_TEST_X") || !std::getenv("VQ_TEST_PULSE")) {
    fmt::print(stderr, "needs the X and sound servers of scripts/test-env.sh\n");
    return 1;
  }
  const Plan p = plan();
  fmt::print("program figures: {} starts, {} dictations, {} s idle window; load average {}\n", p.starts, p.dictations,
             p.idle.count(), load());
  vq::test::FakeBackend backend(kTranscript, 200);
  if (!backend.ok()) {
    fmt::print("the loopback backend could not bind a port\n");
    return 1;
  }

  // Every start has a fresh sandbox, so each one is a first start (no web engine cache).
  std::vector<double> to_window, to_hotkey;
  Started kept;
  for (int i = 0; i < p.starts; ++i) {
    kept.program.reset();  // before its sandbox
    kept.sandbox.reset();
    kept = start_program(backend.url());
    if (!kept.program || !kept.program->ok()) {
      fmt::print("the program could not be started (no X display, or the process could not be created)\n");
      return 1;
    }
    if (kept.to_window_ms < 0 || kept.to_hotkey_ms < 0) {
      fmt::print("start {}: the window was not mapped or the hotkey not registered\n{}", i + 1,
                 kept.program->transcript());
      return 1;
    }
    to_window.push_back(kept.to_window_ms);
    to_hotkey.push_back(kept.to_hotkey_ms);
  }
  print_figure("start-up -> window mapped", to_window);
  print_figure("start-up -> hotkey registered", to_hotkey);

  auto& program = *kept.program;
  // The page, the start-up profile request and the web engine's helpers settle first.
  std::this_thread::sleep_for(5s);
  print_memory("with the window shown", program.pid());
  if (!measure_idle(program.pid(), p.idle)) return 1;

  DictationFigures f;
  bool ok = dictate(program, p.dictations, p.speaking, f);
  print_figure("hotkey press -> \"Recording started\" log line, idle", f.to_recording, "<= 2 ms", 2);
  print_figure("stop press -> first character in the text window", f.to_first_char, "<= 55 ms", 55);
  print_figure("    of that, stop press -> \"Toggle: stopping\" trace", f.to_stopping);
  print_figure("    of that, stop press -> \"Improved\" trace (backend has answered)", f.to_improved);
  print_figure("    the first character arrived at most this long before it was seen", f.polling_error);
  print_memory(fmt::format("after {} dictations", f.to_first_char.size()), program.pid());
  if (ok) vq::test::window_cpu_figures(program, backend, p.idle <= 10s ? 10s : 20s);
  fmt::print("load average at the end {}\n", load());
  program.stop();
  return ok ? 0 : 1;
}
