// Saves of one picked file from several threads at once, in a folder whose
// file system has no unnamed files (as vfat, NFS and CIFS folders): each
// save stages apart from the others, so none fails, none answers ok having
// put another's text in place, and a reader sees the file only whole.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "tests/support/crashing_write.h"
#include "tests/support/test_files.h"

namespace uvo {
namespace {

using test::ScratchFolder;

// "<thread>:<save>|" then filler up to a fixed size, then "|end": a torn or
// empty file cannot pass for one.
constexpr std::size_t kTextSize = 2048;

std::string text_of(int thread, int save) {
  std::string text = std::to_string(thread) + ":" + std::to_string(save) + "|";
  text.resize(kTextSize - 4, 'x');
  return text + "|end";
}

bool is_whole(const std::string& text) {
  return text == "old" || (text.size() == kTextSize && text.ends_with("|end"));
}

std::string read_all(const char* path) {
  std::string text;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return text;
  char buffer[4096];
  for (long n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// What this thread's save means to put in place, and how often a save's
// rename moved a file that held another text.
thread_local const std::string* own_text = nullptr;
std::atomic<int> foreign_renames{0};

int rename_checking_the_text(const char* from, const char* to) {
  if (read_all(from) != *own_text)
    ++foreign_renames;
  return ::rename(from, to);
}

int no_unnamed_files(const char*) {
  errno = EOPNOTSUPP;
  return -1;
}

AtomicWriteOptions picked_file_options(bool unnamed_files) {
  AtomicWriteOptions options;
  options.permissions = AtomicWriteOptions::Permissions::KeepExisting;
  if (!unnamed_files)
    options.syscalls.open_unnamed = no_unnamed_files;
  // Durability is not what this test looks at; without it the saves are fast.
  options.syscalls.flush = [](int) { return 0; };
  options.syscalls.rename = rename_checking_the_text;
  return options;
}

TEST(AtomicFileConcurrency, SavesOfOnePickedFileFromManyThreadsStayApart) {
  enum class Left { Nothing, ACrashedSave };
  struct Case {
    int threads;
    bool unnamed_files;
    Left left;
  };
  const Case cases[] = {
      {3, false, Left::Nothing},
      {4, false, Left::Nothing},
      {2, false, Left::ACrashedSave},
      {4, true, Left::Nothing},
  };
  constexpr int kSaves = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads" +
                 (c.unnamed_files ? ", unnamed files" : "") +
                 (c.left == Left::ACrashedSave ? ", a crashed save's file" : ""));
    ScratchFolder folder;
    const auto path = folder / "vault.json";
    test::write_file(path, "old");
    const AtomicWriteOptions options = picked_file_options(c.unnamed_files);
    if (c.left == Left::ACrashedSave) {
      AtomicWriteOptions crashing = options;
      crashing.syscalls.rename = [](const char*, const char*) -> int { return ::raise(SIGKILL); };
      test::write_in_a_child_that_dies(path, crashing);
    }
    foreign_renames = 0;
    std::atomic<int> failed{0}, torn{0}, reads{0};
    std::atomic<bool> saving{true};
    std::thread reader([&] {
      while (saving) {
        if (!is_whole(read_all(path.c_str())))
          ++torn;
        ++reads;
      }
    });
    std::vector<std::thread> savers;
    for (int thread = 0; thread < c.threads; ++thread)
      savers.emplace_back([&, thread] {
        for (int save = 0; save < kSaves; ++save) {
          const std::string text = text_of(thread, save);
          own_text = &text;
          if (!write_file_atomically(path, text, options))
            ++failed;
        }
      });
    for (std::thread& saver : savers)
      saver.join();
    saving = false;
    reader.join();
    EXPECT_EQ(failed, 0) << "saves failed";
    EXPECT_EQ(foreign_renames, 0) << "saves put another save's file in place";
    EXPECT_EQ(torn, 0) << "reads of " << reads << " saw the file other than whole";
    EXPECT_TRUE(read_all(path.c_str()).ends_with("|end"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
  }
}

}  // namespace
}  // namespace uvo
