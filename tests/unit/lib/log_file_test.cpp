// The log file records dictated text: only its user may read it or its folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/log.hpp"

namespace vq::log {
namespace {

namespace fs = std::filesystem;

// Returns the permission and special bits of p. A failed stat is reported and yields 0 from the
// zeroed struct.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(LogFile, FolderAndFileAreTheUsersAlone) {
  std::string tmpl = (fs::temp_directory_path() / "vq-log-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl;
  // A umask of 022 would leave new folders at 0755 and files at 0644, so the later checks show
  // that add_file_sink narrows the modes itself. The old mask is restored at the end.
  const mode_t old_mask = ::umask(022);

  struct Case {
    const char* name;
    bool left_by_an_earlier_run;  // folder 0755 and file 0644 already there
  } cases[] = {{"fresh", false}, {"earlier run", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root / c.name / "logs";
    const fs::path file = folder / "VelquorAI.log";
    if (c.left_by_an_earlier_run) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms(0755));
      std::ofstream(file) << "earlier\n";
      fs::permissions(file, fs::perms(0644));
    }
    // An empty result means the sink was added. The earlier-run case shows that modes already on
    // disk are narrowed too, not only those of new paths.
    ASSERT_EQ(add_file_sink(file.string()), "");
    VQ_INFO(kApp, "a dictated sentence ({})", c.name);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(std::string("a dictated sentence (") + c.name + ")"), std::string::npos);
  }
  ::umask(old_mask);
  // Removes the whole temporary tree made by mkdtemp, both cases included.
  fs::remove_all(root);
}

}  // namespace
}  // namespace vq::log
