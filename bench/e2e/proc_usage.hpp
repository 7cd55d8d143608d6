#pragma once
// CPU time and memory of a process and of the helper processes it started (the web engine
// runs its pages in processes of its own), read from /proc.
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vq::test {

// The process and every process below it, the process first.
std::vector<pid_t> process_tree(pid_t root);

// User + system time in seconds, all threads; nullopt once the process has gone.
std::optional<double> cpu_seconds(pid_t pid);
// CPU seconds of each process of the tree, keyed by pid.
std::map<pid_t, double> tree_cpu_seconds(pid_t root);

struct ThreadTime {
  std::string name;  // comm: what the thread called itself, else the program's name
  double seconds = 0;
};
// CPU seconds of each thread of the process, keyed by thread id.
std::map<pid_t, ThreadTime> thread_cpu_seconds(pid_t pid);

struct Memory {
  double rss_mib = 0;    // VmRSS
  double hwm_mib = 0;    // VmHWM: the peak resident size
  double pss_mib = 0;    // Pss: each shared page divided among the processes that map it
  double anon_mib = 0;   // RssAnon: heap, stacks and other private memory
  double file_mib = 0;   // RssFile: the mapped binary and libraries
  double shmem_mib = 0;  // RssShmem
};

std::optional<Memory> memory_of(pid_t pid);
// Sums over the tree; pss_mib is the fair total, the RSS sums count shared libraries repeatedly.
Memory tree_memory(pid_t root);

}  // namespace vq::test
