/*
 * Exercises the settings store behind config.json: reads through config_get and read_config,
 * writes through config_set and save_hotkey_config, and the start-up steps move_plain_secrets and
 * remove_stale_temp_files. Tests lay out a file state through the ConfigDirTest fixture, call the
 * store, then compare the exact bytes on disk, the returned Status text and the logged warnings.
 * Protected keys go through the fixture's in-memory secrets store, whose reads and writes can be
 * made to fail. Tests that depend on file modes or injected system faults run the store in a
 * forked child, dropping root first so permission checks apply.
 */
#include "settings/config_store.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hotkey/hotkey_config.hpp"
#include "lib/log.hpp"
#include "platform/secrets/memory_store.hpp"
#include "support/config_dir.hpp"

namespace vq::settings {
namespace {

using hotkey::load_hotkey_config;
using hotkey::save_hotkey_config;
using json::Json;
using Store = vq::test::ConfigDirTest;

// What config_get answers for "language" and "hold_mode" for each file content.
struct FileCase {
  // Written to config.json as they are; they need not be valid JSON or valid UTF-8.
  std::string bytes;
  // Expected answer of config_get; nullopt means the key reads as absent.
  std::optional<Json> language;
  std::optional<Json> hold_mode;
};

TEST_F(Store, ReadsOnlyAWellFormedObject) {
  const std::vector<FileCase> cases = {
      {R"({"language":"de","hold_mode":true})", Json("de"), Json(true)},
      {"\n\t {\"language\": \"de\"}\r\n ", Json("de"), std::nullopt},
      {R"({"language":null,"hold_mode":"yes"})", std::nullopt, Json("yes")},  // wrong type: the caller's business
      {R"({"language":{"nested":[1,2]}})", Json::parse(R"({"nested":[1,2]})"), std::nullopt},
      {R"({"Language":"de"})", std::nullopt, std::nullopt},
      {R"({})", std::nullopt, std::nullopt},
      {R"(["language","de"])", std::nullopt, std::nullopt},
      {R"("language")", std::nullopt, std::nullopt},
      {"42", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {R"({"language":"de"} x)", std::nullopt, std::nullopt},
      {R"({"language":"de"}{})", std::nullopt, std::nullopt},
      {R"({"language":"de",})", std::nullopt, std::nullopt},
      {"{\"language\":\"de\"} // comment", std::nullopt, std::nullopt},
      {"\xEF\xBB\xBF{\"language\":\"de\"}", std::nullopt, std::nullopt},
      {"{\"language\":\"d\xFF\"}", std::nullopt, std::nullopt},
      {"{\"hold_mode\":true, \"x\":\"\xC3\"}", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(c.bytes);
    // A flaw anywhere in the file, even in another member, makes every key read as absent, as the
    // last row shows for hold_mode.
    EXPECT_EQ(config_get("language"), c.language) << c.bytes;
    EXPECT_EQ(config_get("hold_mode"), c.hold_mode) << c.bytes;
    EXPECT_EQ(file_text(), c.bytes) << "a read never touches the file";
  }
}

TEST_F(Store, NoFileNoFolderReadsNothingAndFirstWriteCreatesBoth) {
  EXPECT_EQ(config_get("language"), std::nullopt);
  // A read creates nothing, not even the folder.
  EXPECT_FALSE(std::filesystem::exists(path().parent_path()));
  ASSERT_TRUE(config_set("language", Json("de")));
  // The first write gives the pretty form with no trailing newline.
  EXPECT_EQ(file_text(), "{\n  \"language\": \"de\"\n}");
  EXPECT_EQ(config_get("language"), Json("de"));
}

TEST_F(Store, PathFollowsDataFolderElseCurrentFolder) {
  EXPECT_EQ(config_path(), path());
  ::unsetenv("XDG_DATA_HOME");
  // Without XDG_DATA_HOME the path falls back to HOME/.local/share.
  EXPECT_EQ(config_path(), root_ / "home" / ".local" / "share" / "VelquorAI" / "config.json");
  ::unsetenv("HOME");
  // Without HOME as well, the path is relative to the current folder.
  EXPECT_EQ(config_path(), std::filesystem::path(".") / "VelquorAI" / "config.json");

  auto old_cwd = std::filesystem::current_path();
  // The relative path resolves against the current folder, so the test moves into root_ to keep
  // the file inside the test tree.
  std::filesystem::current_path(root_);
  auto written = config_set("language", Json("fr"));
  auto read = config_get("language");
  // The folder is restored before any ASSERT, so a failure cannot leave the process in root_.
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read, Json("fr"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "VelquorAI" / "config.json"));
}

// The exact bytes of the file after one write onto each starting content.
TEST_F(Store, WritesThePrettyFormMergingOneMember) {
  struct Row {
    std::optional<std::string> before;
    std::string key;
    Json value;
    std::string after;
  };
  // Keys come out sorted at every level; a starting content that is not a readable object is
  // replaced by an object holding only the new member.
  const std::vector<Row> rows = {
      {R"({"hold_mode":true})", "language", Json("de"), "{\n  \"hold_mode\": true,\n  \"language\": \"de\"\n}"},
      {R"({"language":"en","zeta":1,"alpha":[1,{"b":2,"a":[]}],"empty":{}})", "language", Json("de"),
       "{\n  \"alpha\": [\n    1,\n    {\n      \"a\": [],\n      \"b\": 2\n    }\n  ],\n  \"empty\": {},\n"
       "  \"language\": \"de\",\n  \"zeta\": 1\n}"},
      {R"({"language":null})", "hold_mode", Json(false), "{\n  \"hold_mode\": false,\n  \"language\": null\n}"},
      {"[1,2]", "language", Json("de"), "{\n  \"language\": \"de\"\n}"},
      {"\"text\"", "language", Json("de"), "{\n  \"language\": \"de\"\n}"},
      {"null", "language", Json("de"), "{\n  \"language\": \"de\"\n}"},
      {"{broken", "language", Json("de"), "{\n  \"language\": \"de\"\n}"},
      {"\xEF\xBB\xBF{\"a\":1}", "language", Json("de"), "{\n  \"language\": \"de\"\n}"},
      {std::nullopt, "note", Json("line\nquote\" tab\t bell\x07 slash/ \xC3\xA9"),
       "{\n  \"note\": \"line\\nquote\\\" tab\\t bell\\u0007 slash/ \xC3\xA9\"\n}"},
      {std::nullopt, "word_count", Json(41u), "{\n  \"word_count\": 41\n}"},
      {std::nullopt, "n", Json(-3), "{\n  \"n\": -3\n}"},
      {std::nullopt, "x", Json(0.1), "{\n  \"x\": 0.1\n}"},
      {R"({"x":1})", "x", Json(nullptr), "{\n  \"x\": null\n}"},
      {std::nullopt, "obj", Json::object(), "{\n  \"obj\": {}\n}"},
  };
  for (const auto& r : rows) {
    // Each row starts from no file, so a nullopt before tests the create path.
    std::filesystem::remove(path());
    if (r.before) write_file(*r.before);
    auto written = config_set(r.key, r.value);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(file_text(), r.after) << r.key;
  }
}

TEST_F(Store, ProtectedKeysLiveInProtectedStorage) {
  // api_key and auth_token are protected keys; language is an ordinary one.
  write_file(R"({"api_key":"plain-key","auth_token":"plain-token","language":"de"})");
  // A plain value left in the file is still read.
  EXPECT_EQ(config_get("api_key"), Json("plain-key"));
  EXPECT_EQ(config_get("auth_token"), Json("plain-token"));

  // The next write moves it; the file keeps everything else.
  ASSERT_TRUE(config_set("api_key", Json("gsk_new")));
  // Only the written key leaves the file; the plain auth_token stays until it is written too.
  EXPECT_EQ(file_text(), "{\n  \"auth_token\": \"plain-token\",\n  \"language\": \"de\"\n}");
  EXPECT_EQ(secrets_->contents().at("api_key"), "gsk_new");
  EXPECT_EQ(config_get("api_key"), Json("gsk_new"));

  // A stored protected value wins over a hand-edited member.
  write_file(R"({"api_key":"stale","auth_token":"plain-token"})");
  // The member in the file is ignored while protected storage holds a value for the key.
  EXPECT_EQ(config_get("api_key"), Json("gsk_new"));

  // Null deletes both the protected value and the member.
  ASSERT_TRUE(config_set("auth_token", Json(nullptr)));
  EXPECT_EQ(config_get("auth_token"), std::nullopt);
  EXPECT_EQ(file_text(), "{\n  \"api_key\": \"stale\"\n}");
  EXPECT_FALSE(secrets_->contents().contains("auth_token"));
  ASSERT_TRUE(config_set("auth_token", Json(nullptr))) << "deleting what is not stored is no error";
}

TEST_F(Store, ProtectedStorageFailures) {
  write_file(R"({"api_key":"plain-key","language":"de"})");
  const std::string before = *file_text();

  // From here each write to the in-memory secrets store fails with this text, which config_set
  // passes on after its prefix.
  secrets_->fail_writes("the keyring is locked; unlock it and try again");
  auto written = config_set("api_key", Json("gsk_secret_value"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to write config: the keyring is locked; unlock it and try again");
  EXPECT_EQ(file_text(), before);
  // Clearing a protected key fails the same way while writes fail, and leaves the file as it was.
  EXPECT_FALSE(config_set("auth_token", Json(nullptr)));
  EXPECT_EQ(file_text(), before);
  secrets_->fail_writes(std::nullopt);

  // Only a string or null ever goes under a protected key, and never into the file.
  auto wrong = config_set("api_key", Json(42));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("Failed to write config: ")) << wrong.error();
  EXPECT_EQ(file_text(), before);

  // Unreadable protected storage: the file is read as for any key.
  ASSERT_TRUE(config_set("auth_token", Json("tok")));
  secrets_->fail_reads("no D-Bus session bus is available to reach the keyring");
  // With reads failing, api_key answers the plain member in the file, and auth_token, stored just
  // above but absent from the file, answers nothing.
  EXPECT_EQ(config_get("api_key"), Json("plain-key"));
  EXPECT_EQ(config_get("auth_token"), std::nullopt);
}

TEST_F(Store, WriteErrorsNameTheStepAndKeepTheFile) {
  // A value that is not UTF-8 cannot be written as JSON text.
  write_file(R"({"language":"de"})");
  // config_set and save_hotkey_config use different prefixes for a serialization failure, and
  // neither touches the file.
  auto bad = config_set("note", Json(std::string("\xFF\xFE")));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to serialize: ")) << bad.error();
  EXPECT_EQ(file_text(), R"({"language":"de"})");
  // The brace order of HotkeyConfig is key, ctrl, shift, alt, as the saved file in
  // SavesHotkeyMembersBesideTheOtherSettings shows.
  auto bad_hotkey = save_hotkey_config({"\xFF", true, false, false});
  ASSERT_FALSE(bad_hotkey);
  EXPECT_TRUE(bad_hotkey.error().starts_with("Failed to serialize config: ")) << bad_hotkey.error();
  EXPECT_EQ(file_text(), R"({"language":"de"})");

  // The config folder's place is taken by a file.
  std::filesystem::remove_all(path().parent_path());
  // A regular file where the folder should be makes folder creation fail with the system's text.
  std::ofstream(path().parent_path()) << "not a folder";
  auto no_dir = config_set("language", Json("de"));
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "Failed to create config dir: Not a directory");
  auto no_dir_hotkey = save_hotkey_config(hotkey::default_hotkey_config());
  ASSERT_FALSE(no_dir_hotkey);
  EXPECT_EQ(no_dir_hotkey.error(), "Failed to create config dir: Not a directory");
  // The blocking file goes so the next step can make the folder and a directory named config.json.
  std::filesystem::remove(path().parent_path());

  // config.json's place is taken by a folder.
  std::filesystem::create_directories(path());
  auto no_file = config_set("language", Json("de"));
  ASSERT_FALSE(no_file);
  EXPECT_TRUE(no_file.error().starts_with("Failed to write config: ")) << no_file.error();
  // folder_entries lists the config folder, so a leftover temporary file would show up beside
  // config.json.
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"}) << "no temporary file is left";
}

// A write that runs out of space must leave the previous settings whole.
TEST_F(Store, FailedWriteLeavesOldFileIntact) {
  write_file("{\n  \"language\": \"de\"\n}");
  const std::string before = *file_text();

  struct sigaction ignore {
  }, old_action{};
  // Without ignoring SIGXFSZ, writing past RLIMIT_FSIZE would kill the test process; with it
  // ignored, the write fails with EFBIG instead.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 64;  // like a nearly full disk
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Both payloads are far over 64 bytes while the existing file is under, so only the new content
  // can hit the limit.
  auto written = config_set("note", Json(std::string(500, 'x')));
  auto hotkey_written = save_hotkey_config({std::string(500, 'K'), true, true, true});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  // The limit and handler were restored above, before any ASSERT can return early; both writers
  // report the same step text.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to write config: File too large");
  ASSERT_FALSE(hotkey_written);
  EXPECT_EQ(hotkey_written.error(), "Failed to write config: File too large");
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"}) << "no temporary file is left";
}

TEST_F(Store, KeepsThePermissionsOfAnExistingFile) {
  write_file("{}");
  // The written file must keep the 0640 mode set here rather than get a mode of its own.
  std::filesystem::permissions(path(), std::filesystem::perms(0640));
  ASSERT_TRUE(config_set("language", Json("de")));
  EXPECT_EQ(std::filesystem::status(path()).permissions(), std::filesystem::perms(0640));
}

TEST_F(Store, LoadsHotkeyRecordOnlyWhenAllFourMembersAreValid) {
  struct Row {
    std::optional<std::string> bytes;
    hotkey::HotkeyConfig expected;
  };
  // The defaults are key Space with ctrl and shift and without alt, as the file saved in
  // SavesHotkeyMembersBesideTheOtherSettings shows.
  const auto def = hotkey::default_hotkey_config();
  // All four members must be present and well typed (ctrl given as 1 is refused); a duplicate key
  // or any flaw in the file also gives the defaults, while extra members are ignored and a
  // four-element array in key, ctrl, shift, alt order also counts.
  const std::vector<Row> rows = {
      {std::nullopt, def},
      {R"({"language":"de","key":"F9","ctrl":false,"shift":false,"alt":true,"word_count":3})",
       {"F9", false, false, true}},
      {R"({"key":"F9","ctrl":false,"shift":false})", def},
      {R"({"key":"F9","ctrl":1,"shift":false,"alt":false})", def},
      {R"({"key":"F9","ctrl":false,"shift":false,"alt":false,"key":"F10"})", def},
      {R"({"key":"F9","ctrl":false,"shift":false,"alt":false} x)", def},
      {R"(["F9",false,false,true])", {"F9", false, false, true}},
      {"\xEF\xBB\xBF{\"key\":\"F9\",\"ctrl\":false,\"shift\":false,\"alt\":true}", def},
      {"{\"key\":\"F9\",\"ctrl\":false,\"shift\":false,\"alt\":true,\"x\":\"\xFF\"}", def},
      {"not json", def},
  };
  for (const auto& r : rows) {
    std::filesystem::remove(path());
    if (r.bytes) write_file(*r.bytes);
    EXPECT_EQ(load_hotkey_config(), r.expected) << r.bytes.value_or("(no file)");
  }
}

TEST_F(Store, SavesHotkeyMembersBesideTheOtherSettings) {
  // The old key member is overwritten and the unrelated members stay, all re-sorted.
  write_file(R"({"word_count":12,"language":"de","key":"Old"})");
  ASSERT_TRUE(save_hotkey_config({"F9", false, true, true}));
  EXPECT_EQ(file_text(),
            "{\n  \"alt\": true,\n  \"ctrl\": false,\n  \"key\": \"F9\",\n  \"language\": \"de\",\n"
            "  \"shift\": true,\n  \"word_count\": 12\n}");
  EXPECT_EQ(load_hotkey_config(), (hotkey::HotkeyConfig{"F9", false, true, true}));

  write_file("[\"garbage\"]");
  // A file that is not an object is replaced by the four hotkey members only.
  ASSERT_TRUE(save_hotkey_config(hotkey::default_hotkey_config()));
  EXPECT_EQ(file_text(), "{\n  \"alt\": false,\n  \"ctrl\": true,\n  \"key\": \"Space\",\n  \"shift\": true\n}");
}

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, following a symlink.
std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every entry under a folder whose name contains the part.
std::vector<fs::path> entries_with(const fs::path& folder, std::string_view part) {
  std::vector<fs::path> found;
  std::error_code ec;
  // The error_code overload makes a missing folder give an empty list instead of throwing.
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().find(part) != std::string::npos) found.push_back(e.path());
  return found;
}

// Runs `body` in a child process and answers what the body answered.
std::string in_child(const std::function<std::string()>& body) {
  // The child writes its answer into the pipe and the parent reads until end of file, which comes
  // once the child exits and its write end closes.
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // The child leaves through _exit, which skips destructors and exit handlers inherited from the
    // parent.
    std::string answer = body();
    (void)!::write(out[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that was killed or exited nonzero, such as become_owner_of failing with 3, gives this
  // text instead of an answer.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
  return answer;
}

// The uid and gid the child switches to when run as root.
constexpr uid_t kNobody = 65534;

// Makes this process an ordinary user who owns everything under root: file modes then mean
// for the store what they mean for a user (root may write any file). False when that fails.
bool become_owner_of(const fs::path& root) {
  // A non-root process is already bound by file modes, so nothing needs changing.
  if (::geteuid() != 0) return true;
  std::error_code ec;
  ::lchown(root.c_str(), kNobody, kNobody);
  // Ownership goes to every entry under root; lchown acts on a symlink itself, not on what it
  // points to.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    ::lchown(it->path().c_str(), kNobody, kNobody);
  // Supplementary groups and the gid are dropped before the uid, since after setuid the process
  // could no longer change them.
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// Runs `body` in a child as an ordinary user (see become_owner_of). Answers what the body
// answered.
std::string as_user(const fs::path& root, const std::function<std::string()>& body) {
  // Without root there is nothing to drop, so the body runs in this process.
  if (::geteuid() != 0) return body();
  return in_child([&]() -> std::string {
    if (!become_owner_of(root)) ::_exit(3);
    return body();
  });
}

// From now on this process's openat() for reading (O_RDONLY | O_CLOEXEC, as the store opens
// config.json; a write opens its temporary file for writing and the folder with O_DIRECTORY),
// or its read() from any file, fails with `err`, as on a failing disk. False when the kernel
// does not take the filter.
enum class Call { open_for_reading, read };
// Installs a seccomp filter that makes matching calls return `err`; a filter stays for the life of
// the process, so the only caller applies it inside a child.
bool make_fail(Call call, int err) {
#if defined(__x86_64__)
  const std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  const std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
  // On other architectures no filter is built, and the caller skips the fault.
  return false;
#endif
  // SECCOMP_RET_ERRNO with the error in its low bits makes the call return -1 and set errno to it.
  const std::uint32_t fail = SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(err);
  // The low half of a 64-bit argument, on these little-endian machines.
  auto arg = [](int n) { return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + n * sizeof(std::uint64_t)); };
  // A call made under another architecture's numbering is allowed at once; otherwise the syscall
  // number is loaded for the checks below.
  std::vector<sock_filter> code = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  if (call == Call::open_for_reading) {
    // An openat whose flags, masked to the access mode, O_CREAT, O_DIRECTORY and O_CLOEXEC, equal
    // exactly O_RDONLY|O_CLOEXEC fails; any other openat, and any other call, jumps 4 ahead to the
    // final allow.
    code.insert(code.end(), {
                                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 4),
                                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg(2)),
                                BPF_STMT(BPF_ALU | BPF_AND | BPF_K, O_ACCMODE | O_CREAT | O_DIRECTORY | O_CLOEXEC),
                                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, O_RDONLY | O_CLOEXEC, 0, 1),
                                BPF_STMT(BPF_RET | BPF_K, fail),
                            });
  } else {
    // A read from descriptor 3 or above fails; reads from 0, 1 and 2 and every other call jump to
    // the final allow.
    code.insert(code.end(), {
                                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 0, 3),
                                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg(0)),
                                BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 3, 0, 1),  // not a standard stream
                                BPF_STMT(BPF_RET | BPF_K, fail),
                            });
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  // PR_SET_NO_NEW_PRIVS must be set first, since without it an unprivileged process may not
  // install a filter.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Takes every file descriptor this process may still open.
bool use_up_descriptors() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // Capping the limit at 64 keeps the dup loop short; the current limit is only lowered, never
  // raised.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 64);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  while (::dup(0) >= 0) {
  }
  // The loop ends on the first failing dup; only EMFILE means the table is really full.
  return errno == EMFILE;
}

// The result of a store call and the warnings it logged, one per line.
std::string outcome(const Status& result, const log::Capture& capture) {
  // Example: a failed write with one warning gives "Failed to write config: ..." then a newline
  // and the warning text.
  std::string text = result ? "ok" : result.error();
  for (const auto& r : capture.records())
    if (r.level == log::Level::warn) text += "\n" + r.message;
  return text;
}

// nested(2) is "[[]]": depth arrays, each inside the last.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// What one write leaves on disk, for each state the file may be found in.
TEST_F(Store, WriteOntoEachFileState) {
  // The file after writing language onto nothing readable: that member alone.
  const std::string kNew = "{\n  \"language\": \"de\"\n}";
  const std::string kStored = R"({"backend_url":"https://example.test","hold_mode":true})";
  const fs::path elsewhere = root_ / "elsewhere";
  const fs::path real = elsewhere / "real.json";
  // Builds an arrange step that writes the bytes as config.json and sets its mode; bytes and mode
  // are copied so each row holds its own.
  auto file = [&](std::string bytes, fs::perms mode = fs::perms(0600)) {
    return [this, bytes, mode] {
      write_file(bytes);
      fs::permissions(path(), mode);
    };
  };
  // Builds an arrange step that makes config.json a symlink to `target`, with the real file
  // holding `bytes` or left missing.
  auto link_to = [&](std::string target, std::optional<std::string> bytes) {
    return [this, &elsewhere, &real, target, bytes] {
      fs::create_directories(config_folder());
      fs::create_directories(elsewhere);
      if (bytes) std::ofstream(real, std::ios::binary) << *bytes;
      fs::create_symlink(target, path());
    };
  };
  // The outer object adds one level, so deep_ok reaches exactly kMaxConfigDepth and too_deep one
  // more.
  const std::string deep_ok = R"({"deep":)" + nested(kMaxConfigDepth - 1) + "}";
  const std::string too_deep = R"({"deep":)" + nested(kMaxConfigDepth) + "}";
  // The padding alone is kMaxConfigBytes long, so with its wrapper the file is over the limit.
  const std::string too_large = R"({"pad":")" + std::string(kMaxConfigBytes, 'x') + R"("})";
  // Small and shallow enough to be read, but its pretty form would exceed what is read back.
  std::string wide = R"({"wide":)" + std::string(30, '[');
  // 200,001 zeros at depth 31 each take a line with 62 spaces of indent in the pretty form, about
  // 65 bytes in place of 2.
  for (int i = 0; i < 200'000; ++i) wide += "0,";
  wide += "0" + std::string(30, ']') + "}";

  struct Row {
    std::string name;
    std::function<void()> arrange;
    std::string result;                // "ok" or the error text
    std::optional<std::string> after;  // config.json's text afterwards, read through a link
    std::optional<std::string> kept;   // the content of the copy kept aside
    fs::path folder = {};              // where the target file lives, when not beside the link
  };
  // A file that cannot be read as an object is kept aside under a name with .unreadable- and
  // replaced; a file the process may not read or write makes the write fail and stays as it is.
  const std::vector<Row> rows = {
      {"no file", [] {}, "ok", kNew, std::nullopt},
      {"empty file", file(""), "ok", kNew, std::nullopt},
      {"trailing comma", file(R"({"hold_mode":true,})"), "ok", kNew, R"({"hold_mode":true,})"},
      {"number out of range", file(R"({"hold_mode":true,"n":1e400})"), "ok", kNew, R"({"hold_mode":true,"n":1e400})"},
      {"truncated", file(R"({"hold_mode":true,"key":"F)"), "ok", kNew, R"({"hold_mode":true,"key":"F)"},
      {"byte-order mark", file("\xEF\xBB\xBF" + kStored), "ok", kNew, "\xEF\xBB\xBF" + kStored},
      {"not UTF-8", file("{\"language\":\"\xFF\"}"), "ok", kNew, "{\"language\":\"\xFF\"}"},
      {"not an object", file(R"(["F5",true,false,false])"), "ok", kNew, R"(["F5",true,false,false])"},
      {"nested up to the limit", file(deep_ok), "ok",
       *json::to_pretty(Json{{"deep", Json::parse(nested(kMaxConfigDepth - 1))}, {"language", "de"}}), std::nullopt},
      {"nested too deep", file(too_deep), "ok", kNew, too_deep},
      {"too large", file(too_large), "ok", kNew, too_large},
      {"would grow too large", file(wide), "ok", kNew, wide},
      {"unreadable but writable", file(kStored, fs::perms(0200)), "Failed to write config: Permission denied", kStored,
       std::nullopt},
      {"read-only", file(kStored, fs::perms(0444)), "Failed to write config: Permission denied", kStored, std::nullopt},
      {"unreadable and read-only", file(kStored, fs::perms(0)), "Failed to write config: Permission denied", kStored,
       std::nullopt},
      {"directory in its place", [this] { fs::create_directories(path()); }, "Failed to write config: Is a directory",
       std::nullopt, std::nullopt},
      {"symlink", link_to("../../elsewhere/real.json", kStored), "ok",
       "{\n  \"backend_url\": \"https://example.test\",\n  \"hold_mode\": true,\n  \"language\": \"de\"\n}",
       std::nullopt, elsewhere},
      {"symlink to an unreadable file", link_to(real.string(), "{broken"), "ok", kNew, "{broken", elsewhere},
      {"dangling symlink", link_to("../../elsewhere/real.json", std::nullopt), "ok", kNew, std::nullopt, elsewhere},
      {"symlink loop",
       [this] {
         fs::create_directories(config_folder());
         fs::create_symlink("config.json", path());
       },
       "Failed to write config: Too many levels of symbolic links", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty tree, so no earlier row's files or links remain.
    fs::remove_all(config_folder());
    fs::remove_all(elsewhere);
    row.arrange();
    // The link state is taken before the write to check that the store writes through a symlink
    // instead of replacing it.
    const bool was_link = fs::is_symlink(path());
    const auto link_target = was_link ? fs::read_symlink(path()) : fs::path();

    // Under root every mode check would pass, so the store runs as an ordinary user for the
    // permission rows.
    const std::string answer = as_user(root_, [] {
      log::Capture capture;
      return outcome(config_set("language", Json("de")), capture);
    });

    const fs::path folder = row.folder.empty() ? config_folder() : row.folder;
    // The kept copy lives beside the file actually written, which for a symlink is the target's
    // folder.
    const auto kept = entries_with(folder, ".unreadable-");
    std::string expected = row.result;
    if (row.kept) {
      ASSERT_EQ(kept.size(), 1u) << answer;
      EXPECT_EQ(text_of(kept[0]), *row.kept);
      // Keeping a file aside also logs a warning naming the copy, which outcome appends to the
      // answer.
      expected += "\nUnreadable config.json kept as " + kept[0].string();
    } else {
      EXPECT_TRUE(kept.empty()) << kept.front();
    }
    EXPECT_EQ(answer, expected);
    if (row.after) {
      EXPECT_EQ(text_of(path()), *row.after);
    }
    if (row.name == "directory in its place") {
      EXPECT_TRUE(fs::is_directory(path()));
    }
    EXPECT_EQ(fs::is_symlink(path()), was_link);
    if (was_link) {
      EXPECT_EQ(fs::read_symlink(path()), link_target);
    }
    // Temporary names start with a dot and the written file's name; both the link's folder and the
    // target's folder are checked.
    EXPECT_TRUE(entries_with(config_folder(), ".config.json.").empty()) << "no temporary file is left";
    EXPECT_TRUE(entries_with(folder, ".real.json.").empty()) << "no temporary file is left";
  }
}

TEST_F(Store, ReadersRefuseWhatIsTooDeepOrTooLargeAndSnapshotsAgree) {
  // The first file is within both limits; the others are one level too deep, over the size limit,
  // an array, and broken.
  const std::vector<std::string> files = {
      R"({"language":"de","key":"F9","ctrl":false,"shift":false,"alt":true,"deep":)" + nested(kMaxConfigDepth - 1) +
          "}",
      R"({"language":"de","key":"F9","ctrl":false,"shift":false,"alt":true,"deep":)" + nested(kMaxConfigDepth) + "}",
      R"({"language":"de","key":"F9","ctrl":false,"shift":false,"alt":true,"pad":")" +
          std::string(kMaxConfigBytes, ' ') + "\"}",
      R"(["F9",false,false,true])",
      "{broken",
  };
  const bool readable[] = {true, false, false, false, false};
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    write_file(files[i]);
    EXPECT_EQ(config_get("language"), readable[i] ? std::optional<Json>(Json("de")) : std::nullopt);
    // read_config takes one snapshot of the file, whose get must answer exactly as config_get does
    // for each key, present or not.
    const auto snapshot = read_config();
    for (auto key : {"language", "key", "alt", "deep", "pad", "missing"})
      EXPECT_EQ(snapshot.get(key), config_get(key)) << key;
    // The hotkey record read from the snapshot must equal the one read from disk, whatever the
    // file holds.
    EXPECT_EQ(load_hotkey_config(snapshot), load_hotkey_config());
  }
  // The array form reads as no setting through config_get, yet as a full hotkey record.
  write_file(files[3]);
  EXPECT_EQ(load_hotkey_config(read_config()), (hotkey::HotkeyConfig{"F9", false, false, true}))
      << "the array form is a record";

  // The snapshot answers protected keys from protected storage, as config_get does.
  ASSERT_TRUE(config_set("api_key", Json("gsk_kept")));
  EXPECT_EQ(read_config().get("api_key"), Json("gsk_kept"));
}

// A protected key lives outside the file: the file changes only when it holds a plain copy,
// and the answer tells whether the change took effect.
TEST_F(Store, ProtectedKeyWritesTouchTheFileOnlyToDropAPlainCopy) {
  struct Row {
    std::string name;
    std::string before;
    fs::perms mode;
    std::string key;
    Json value;
    std::string answer;  // the result, the warnings, then what config_get answers afterwards
    // Whether config.json's bytes differ after the call.
    bool file_changes;
  };
  // A protected write succeeds without touching the file when there is no plain copy, and also
  // over a broken file, which is not kept aside; replacing a plain copy that cannot be removed
  // still succeeds with a warning, but clearing one fails, since config_get would go on answering
  // it.
  const std::vector<Row> rows = {
      {"read-only, no member", R"({"language":"de"})", fs::perms(0444), "api_key", Json("gsk_new"), "ok\n\"gsk_new\"",
       false},
      {"unreadable, no member", "{broken", fs::perms(0600), "auth_token", Json("tok"), "ok\n\"tok\"", false},
      {"unreadable, cleared", "{broken", fs::perms(0600), "auth_token", Json(nullptr), "ok\n(none)", false},
      {"read-only, plain copy replaced", R"({"api_key":"gsk_old"})", fs::perms(0444), "api_key", Json("gsk_new"),
       "ok\nThe old value of api_key could not be removed from config.json: Failed to write config: Permission "
       "denied\n\"gsk_new\"",
       false},
      {"read-only, plain copy cleared", R"({"auth_token":"tok_old"})", fs::perms(0444), "auth_token", Json(nullptr),
       "Failed to write config: Permission denied\n\"tok_old\"", false},
      {"writable, plain copy cleared", R"({"auth_token":"tok_old","language":"de"})", fs::perms(0600), "auth_token",
       Json(nullptr), "ok\n(none)", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    (void)secrets_->remove("api_key");
    (void)secrets_->remove("auth_token");
    // Both protected keys were removed from storage above, so no row sees a value left by the one
    // before.
    fs::remove_all(config_folder());
    write_file(row.before);
    fs::permissions(path(), row.mode);
    const std::string answer = as_user(root_, [&] {
      log::Capture capture;
      std::string text = outcome(config_set(row.key, row.value), capture);
      auto now = config_get(row.key);
      // to_compact gives the value as JSON text, so a string answer shows with its quotes.
      return text + "\n" + (now ? json::to_compact(*now) : "(none)");
    });
    EXPECT_EQ(answer, row.answer);
    EXPECT_EQ(text_of(path()) != row.before, row.file_changes) << text_of(path());
    EXPECT_TRUE(entries_with(config_folder(), ".unreadable-").empty());
  }
}

// A file that cannot be read for a reason other than its content may still hold every
// setting: each writer fails with the system's text and leaves it where it is, untouched.
TEST_F(Store, ReadErrorFailsEveryWriteAndKeepsTheFile) {
  // Protected and ordinary keys together, so each kind of writer has a member to change or drop.
  const std::string kBefore = R"({"api_key":"gsk_old","auth_token":"tok_old","language":"fr"})";
  struct Fault {
    std::string name;
    std::function<bool(const fs::path& root)> make;  // in the child, before the store is called
    std::string text;                                // the system's description
  };
  // Each fault is made inside a child so it never reaches the test process: a seccomp filter stays
  // for the life of the process, and the others change its limits, descriptors or user.
  const std::vector<Fault> faults = {
      {"no file descriptor left", [](const fs::path&) { return use_up_descriptors(); }, "Too many open files"},
      {"the disk fails on opening", [](const fs::path&) { return make_fail(Call::open_for_reading, EIO); },
       "Input/output error"},
      {"the disk fails on reading", [](const fs::path&) { return make_fail(Call::read, EIO); }, "Input/output error"},
      {"read permission taken away",
       [this](const fs::path& root) {
         // Mode 0200 leaves the owner write permission only; become_owner_of then drops root so
         // the mode binds.
         fs::permissions(path(), fs::perms(0200));
         return become_owner_of(root);
       },
       "Permission denied"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    fs::remove_all(config_folder());
    write_file(kBefore);
    const std::string answer = in_child([&]() -> std::string {
      if (!fault.make(root_)) return "(the fault could not be made)";
      // Each writer gets its own capture, so the answer shows one writer's result and warnings at
      // a time.
      auto run = [](const std::function<Status()>& write) {
        log::Capture capture;
        return outcome(write(), capture);
      };
      return run([] { return config_set("language", Json("de")); }) + "\n" +
             run([] { return save_hotkey_config(hotkey::default_hotkey_config()); }) + "\n" +
             run([] { return config_set("auth_token", Json(nullptr)); }) + "\n" +
             run([] { return config_set("api_key", Json("gsk_new")); }) + "\n" +
             (config_get("language") ? "language read" : "nothing read");
    });
    // A fault that cannot be made here skips the test rather than failing it.
    if (answer == "(the fault could not be made)") GTEST_SKIP() << fault.name << ": not on this system";
    const std::string failed = "Failed to write config: " + fault.text;
    EXPECT_EQ(answer, failed + "\n" + failed + "\n" + failed + "\n" +
                          // The new key is stored and answered; only the stale copy is left.
                          "ok\nThe old value of api_key could not be removed from config.json: " + failed +
                          "\nnothing read");
    // A read error is not a content error, so the file is neither rewritten nor kept aside.
    EXPECT_EQ(file_text(), kBefore);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"}) << "nothing kept aside, no temporary file";
  }
}

// At start a secret left in the file in the clear goes to protected storage and leaves the
// file; whatever stands in the way leaves the file as it was, with the reason in the log.
TEST_F(Store, StartMovesPlainSecretsIntoProtectedStorage) {
  // The log line for each key moved successfully.
  auto moved = [](std::string key) { return "Moved the plain " + key + " from config.json into the keyring"; };
  const std::string kLocked = "the keyring is locked; unlock it and try again";
  struct Row {
    std::string name;
    std::string before;
    std::map<std::string, std::string, std::less<>> held;  // in protected storage before the start
    std::optional<std::string> read_error, write_error;    // of protected storage
    fs::perms mode;
    std::optional<std::string> after;  // the file afterwards; nullopt: unchanged
    std::string answer;                // the log, then what protected storage holds afterwards
  };
  // The file loses a plain member only once protected storage holds a value for it; a read or
  // write failure of storage, or a file that cannot be written, leaves the file as it was and logs
  // why.
  const std::vector<Row> rows = {
      {"both secrets",
       R"({"api_key":"gsk_plain","auth_token":"tok_plain","language":"de"})",
       {},
       {},
       {},
       fs::perms(0600),
       "{\n  \"language\": \"de\"\n}",
       moved("api_key") + "\n" + moved("auth_token") + "\nheld: api_key=gsk_plain auth_token=tok_plain"},
      {"protected storage holds the key already",
       R"({"api_key":"gsk_stale","hold_mode":true})",
       {{"api_key", "gsk_current"}},
       {},
       {},
       fs::perms(0600),
       "{\n  \"hold_mode\": true\n}",
       "Removed the plain api_key from config.json: the keyring holds its value\nheld: api_key=gsk_current"},
      {"protected storage refuses the write",
       R"({"auth_token":"tok_plain"})",
       {},
       {},
       kLocked,
       fs::perms(0600),
       std::nullopt,
       "The plain auth_token stays in config.json: " + kLocked + "\nheld:"},
      {"protected storage cannot be read",
       R"({"api_key":"gsk_plain"})",
       {},
       kLocked,
       {},
       fs::perms(0600),
       std::nullopt,
       "The plain api_key stays in config.json: " + kLocked + "\nheld:"},
      {"read-only file",
       R"({"api_key":"gsk_plain"})",
       {},
       {},
       {},
       fs::perms(0444),
       std::nullopt,
       "The plain api_key stays in config.json: Failed to write config: Permission denied\nheld: api_key=gsk_plain"},
      // Nothing to move: protected storage is not even asked (it would fail, and say so).
      {"no secret in the file", R"({"language":"de"})", {}, kLocked, kLocked, fs::perms(0600), std::nullopt, "held:"},
      {"not a string",
       R"({"api_key":42,"auth_token":null})",
       {},
       kLocked,
       kLocked,
       fs::perms(0600),
       std::nullopt,
       "held:"},
      {"unreadable file", R"({"api_key":"gsk_plain",)", {}, kLocked, kLocked, fs::perms(0600), std::nullopt, "held:"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(config_folder());
    write_file(row.before);
    fs::permissions(path(), row.mode);
    const std::string answer = as_user(root_, [&] {
      // Each row installs a fresh in-memory store with its own contents and failures, so rows
      // share no protected values.
      auto store = std::make_shared<secrets::MemoryStore>();
      for (const auto& [key, value] : row.held) (void)store->store(key, value);
      store->fail_reads(row.read_error);
      store->fail_writes(row.write_error);
      secrets::set_store(store);
      log::Capture capture;
      // The capture holds every message, not only warnings, so a successful move shows up too.
      move_plain_secrets();
      std::string text;
      for (const auto& message : capture.messages()) text += message + "\n";
      // Read failures are lifted before listing what the store holds.
      store->fail_reads(std::nullopt);
      std::string held = "held:";
      for (const auto& [key, value] : store->contents()) held += " " + key + "=" + value;
      return text + held;
    });
    EXPECT_EQ(answer, row.answer);
    // A nullopt after means the file must be byte for byte what was written.
    EXPECT_EQ(text_of(path()), row.after.value_or(row.before));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"}) << "nothing kept aside, nothing left";
  }
}

TEST_F(Store, SavingTheHotkeyKeepsAnUnreadableFileAside) {
  // The trailing comma makes the file unreadable, so saving the hotkey keeps it aside before
  // writing.
  write_file(R"({"language":"de",)");
  log::Capture capture;
  ASSERT_TRUE(save_hotkey_config(hotkey::default_hotkey_config()));
  const auto kept = entries_with(config_folder(), ".unreadable-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(text_of(kept[0]), R"({"language":"de",)");
  // The copy's full path appears in the log message.
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"Unreadable config.json kept as " + kept[0].string()});
  // The new file holds the defaults that were just saved.
  EXPECT_EQ(load_hotkey_config(), hotkey::default_hotkey_config());

  // A second refused file in the same second gets a name of its own.
  write_file("{");
  // config_set keeps an unreadable file aside too, and the second copy does not overwrite the
  // first.
  ASSERT_TRUE(config_set("language", Json("fr")));
  EXPECT_EQ(entries_with(config_folder(), ".unreadable-").size(), 2u);
}

// What writers killed mid-write leave behind goes at the next start; a write in progress
// (its file locked) and every other file stay.
TEST_F(Store, StartRemovesOnlyStaleTemporaryFiles) {
  write_file("{}");
  // Stale temporary files have a six-character suffix after .config.json.
  const std::vector<std::string> stale = {".config.json.a1B2c3", ".config.json.zzzzzz"};
  // Kept: config.json itself, a locked temporary file, a seven-character suffix, a copy kept
  // aside, another file's temporary file and an unrelated file.
  const std::vector<std::string> kept = {"config.json",          ".config.json.inprog",
                                         ".config.json.toolong", "config.json.unreadable-20260101-000000",
                                         ".other.json.abcdef",   "notes.txt"};
  // The stale files hold half-written JSON, as a writer killed mid-write would leave.
  for (const auto& name : stale) std::ofstream(config_folder() / name) << "{\"half\":";
  for (const auto& name : kept)
    if (name != "config.json") std::ofstream(config_folder() / name) << "x";
  // An exclusive flock on the in-progress file, held over a read-only descriptor until after the
  // call, marks it as being written.
  int writer = ::open((config_folder() / ".config.json.inprog").c_str(), O_RDONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);

  remove_stale_temp_files();
  ::close(writer);
  // Directory order is unspecified, so both lists are sorted before comparing.
  auto left = folder_entries();
  std::sort(left.begin(), left.end());
  auto expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

}  // namespace
}  // namespace vq::settings
