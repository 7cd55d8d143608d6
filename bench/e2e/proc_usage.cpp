/*
 * Reads the CPU time and memory of a process, of its threads and of its descendants from the text
 * files under /proc. process_tree scans every numeric /proc entry once and links each pid to its
 * parent, read from that entry's stat file. The tree and sum functions then query each pid in that
 * list. A process or thread that ends during a scan gives an unreadable file, which the readers
 * treat as nullopt, a skipped entry or a zero field.
 */
#include "e2e/proc_usage.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vq::test {

namespace {

// Returns the whole file, or nullopt when it cannot be opened, as when the process has already
// ended.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The fields of /proc/<pid>/stat after the command name (which may hold spaces and parentheses):
// [0] is the state, the third field of the file.
std::optional<std::vector<std::string>> stat_fields(const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  // The last ')' ends the command name, so a name such as "a) b" cannot shift the fields; after
  // it, [1] is the parent pid and [11], [12] are utime and stime.
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream in(text->substr(close + 1));
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  // Thirteen fields make index 12 valid for the CPU time lookup.
  if (fields.size() < 13) return std::nullopt;
  return fields;
}

// A "Name:   1234 kB" line of a /proc status-like file, in MiB.
double kib_field(const std::string& text, const std::string& name) {
  // Matching from a line start keeps "Pss" from matching inside the "SwapPss:" line; the very
  // first line has no newline before it, hence the second check.
  auto at = text.find("\n" + name + ":");
  if (at == std::string::npos) at = text.starts_with(name + ":") ? 0 : std::string::npos;
  // A missing field reads as 0; "VmRSS:   204800 kB" reads as 200.0 MiB.
  if (at == std::string::npos) return 0;
  auto colon = text.find(':', at);
  return std::strtod(text.c_str() + colon + 1, nullptr) / 1024.0;
}

}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only pid directories count; entries such as "self" or "sys" are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    // A process that ended between the listing and this read is left out.
    if (auto fields = stat_fields(entry.path().string() + "/stat")) children[std::stoi((*fields)[1])].push_back(pid);
  }
  // Breadth-first: the vector grows while it is walked, so each child is appended and later
  // visited in turn; the root comes first even if it has ended.
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (pid_t child : children[tree[i]]) tree.push_back(child);
  return tree;
}

namespace {

std::optional<double> cpu_seconds_at(const std::string& stat_path) {
  auto fields = stat_fields(stat_path);
  if (!fields) return std::nullopt;
  // utime and stime: fields 14 and 15 of the file.
  double ticks = std::stod((*fields)[11]) + std::stod((*fields)[12]);
  // 250 ticks at 100 ticks per second give 2.5 s.
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

std::optional<double> cpu_seconds(pid_t pid) { return cpu_seconds_at("/proc/" + std::to_string(pid) + "/stat"); }

std::map<pid_t, ThreadTime> thread_cpu_seconds(pid_t pid) {
  std::map<pid_t, ThreadTime> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
    const std::string dir = entry.path().string();
    auto seconds = cpu_seconds_at(dir + "/stat");
    if (!seconds) continue;
    // An unreadable comm leaves an empty name; the trailing newline of comm is stripped next.
    std::string name = read_text(dir + "/comm").value_or("");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    // The task directory name is the thread id.
    out[std::stoi(entry.path().filename().string())] = {name, *seconds};
  }
  return out;
}

std::map<pid_t, double> tree_cpu_seconds(pid_t root) {
  std::map<pid_t, double> out;
  for (pid_t pid : process_tree(root))
    if (auto s = cpu_seconds(pid)) out[pid] = *s;
  return out;
}

std::optional<Memory> memory_of(pid_t pid) {
  auto status = read_text("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  Memory m;
  m.rss_mib = kib_field(*status, "VmRSS");
  m.hwm_mib = kib_field(*status, "VmHWM");
  m.anon_mib = kib_field(*status, "RssAnon");
  m.file_mib = kib_field(*status, "RssFile");
  m.shmem_mib = kib_field(*status, "RssShmem");
  // pss_mib stays 0 when smaps_rollup cannot be read.
  if (auto rollup = read_text("/proc/" + std::to_string(pid) + "/smaps_rollup")) m.pss_mib = kib_field(*rollup, "Pss");
  return m;
}

// Only rss, hwm and pss are added; the anon, file and shmem fields of the total stay 0.
Memory tree_memory(pid_t root) {
  Memory total;
  for (pid_t pid : process_tree(root))
    if (auto m = memory_of(pid)) {
      total.rss_mib += m->rss_mib;
      total.hwm_mib += m->hwm_mib;
      total.pss_mib += m->pss_mib;
    }
  return total;
}

}  // namespace vq::test
