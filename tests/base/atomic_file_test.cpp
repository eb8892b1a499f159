#include "base/atomic_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/store_test_support.h"

namespace uvo {
namespace {

using test::read_file;
using test::ScratchFolder;
using test::write_file;

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(AtomicFile, TemporaryPathReplacesTheExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"/d/peers.json", "/d/peers.json.tmp"},
      {"/d/chat-messages.json", "/d/chat-messages.json.tmp"},
      {"/d/store", "/d/store.json.tmp"},
      {"/d/.store", "/d/.store.json.tmp"},
      {"/d/a.b.txt", "/d/a.b.json.tmp"},
      {"peers.json", "peers.json.tmp"},
  };
  for (const auto& [path, temporary] : cases)
    EXPECT_EQ(temporary_path_for(path), temporary) << path;
}

TEST(AtomicFile, WritesPrivatelyCreatingFoldersAndLeavesNoTemporary) {
  ScratchFolder folder;
  const auto path = folder / "a/b/peers.json";
  // Even a temporary file left readable by an earlier failure ends up private.
  std::filesystem::create_directories(path.parent_path());
  write_file(temporary_path_for(path), "stale");
  ::chmod(temporary_path_for(path).c_str(), 0644);

  ASSERT_TRUE(write_file_atomically(path, "{}"));
  EXPECT_EQ(read_file(path), "{}");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_FALSE(std::filesystem::exists(temporary_path_for(path)));
}

std::size_t entries_in(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                std::filesystem::directory_iterator()));
}

int write_calls = 0;

// A full disk, and a write that takes nothing and names no error, which
// asking again would only repeat (given up after many calls, so that a loop
// fails the test instead of hanging it).
TEST(AtomicFile, FullDiskLeavesTheOldFileWholeAndNoTemporary) {
  using Write = long (*)(int, const char*, std::size_t);
  struct Case {
    const char* what;
    Write write;
    std::errc error;
  };
  const Case cases[] = {
      {"full disk",
       [](int, const char*, std::size_t) -> long {
         ++write_calls;
         errno = ENOSPC;
         return -1;
       },
       std::errc::no_space_on_device},
      {"no progress",
       [](int, const char*, std::size_t) -> long {
         if (++write_calls > 1000) {
           errno = ENOSPC;
           return -1;
         }
         return 0;
       },
       std::errc::io_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    const auto path = folder / "peers.json";
    write_file(path, "old bytes");
    AtomicWriteOptions failing;
    failing.syscalls.write = c.write;
    write_calls = 0;
    auto written = write_file_atomically(path, "new bytes", failing);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().step, AtomicWriteError::Step::Write);
    EXPECT_EQ(written.error().code, c.error);
    EXPECT_EQ(write_calls, 1);
    EXPECT_EQ(read_file(path), "old bytes");
    EXPECT_FALSE(std::filesystem::exists(temporary_path_for(path)));
    EXPECT_EQ(entries_in(folder.path()), 1u);
  }
}

// Whatever a crash or another program left at the temporary file's name is
// removed, never written through: the file it leads to keeps its text and
// mode.
TEST(AtomicFile, StaleTemporaryIsReplacedNotFollowed) {
  enum class Left { SymbolicLink, HardLink, DanglingLink };
  for (Left left : {Left::SymbolicLink, Left::HardLink, Left::DanglingLink}) {
    ScratchFolder folder;
    const auto path = folder / "data/peers.json";
    const auto elsewhere = folder / "elsewhere.txt";
    std::filesystem::create_directories(path.parent_path());
    write_file(elsewhere, "not the store's");
    ::chmod(elsewhere.c_str(), 0644);
    const auto stale = temporary_path_for(path);
    if (left == Left::SymbolicLink)
      std::filesystem::create_symlink(elsewhere, stale);
    else if (left == Left::HardLink)
      std::filesystem::create_hard_link(elsewhere, stale);
    else
      std::filesystem::create_symlink(folder / "missing.txt", stale);

    ASSERT_TRUE(write_file_atomically(path, "{}")) << static_cast<int>(left);
    EXPECT_EQ(read_file(path), "{}");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(read_file(elsewhere), "not the store's");
    EXPECT_EQ(mode_of(elsewhere), 0644u);
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.txt"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(stale)));
  }
}

TEST(AtomicFile, FaultsAtEachStepKeepTheOldFile) {
  ScratchFolder folder;
  const auto path = folder / "peers.json";
  write_file(path, "old bytes");

  // A folder in the way of the temporary file.
  std::filesystem::create_directory(temporary_path_for(path));
  auto blocked = write_file_atomically(path, "new");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().step, AtomicWriteError::Step::Write);
  EXPECT_EQ(read_file(path), "old bytes");
  std::filesystem::remove(temporary_path_for(path));

  // A flush that fails: nothing is renamed over the old file.
  AtomicWriteOptions failing_flush;
  failing_flush.syscalls.flush = [](int) {
    errno = EIO;
    return -1;
  };
  auto unflushed = write_file_atomically(path, "new", failing_flush);
  ASSERT_FALSE(unflushed);
  EXPECT_EQ(unflushed.error().code, std::errc::io_error);
  EXPECT_EQ(read_file(path), "old bytes");

  // A parent that is a file cannot become a folder.
  auto no_folder = write_file_atomically(path / "x.json", "new");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().step, AtomicWriteError::Step::CreateFolder);
}

TEST(AtomicFile, RenameOntoAFolderFails) {
  ScratchFolder folder;
  const auto path = folder / "peers.json";
  std::filesystem::create_directories(path / "inside");
  auto written = write_file_atomically(path, "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().step, AtomicWriteError::Step::Rename);
  EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
}

TEST(AtomicFile, ModeFailureStopsOnlyWhenRequired) {
  ScratchFolder folder;
  const auto path = folder / "chat-messages.json";
  AtomicWriteOptions options;
  options.syscalls.set_mode = [](int, unsigned) {
    errno = EPERM;
    return -1;
  };
  auto refused = write_file_atomically(path, "new", options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().step, AtomicWriteError::Step::SetMode);
  EXPECT_FALSE(std::filesystem::exists(path));

  options.mode_required = false;
  ASSERT_TRUE(write_file_atomically(path, "new", options));
  EXPECT_EQ(read_file(path), "new");
  // Created private from the start, so it is private anyway.
  EXPECT_EQ(mode_of(path) & 077, 0u);
}

AtomicWriteOptions keep_existing() {
  AtomicWriteOptions options;
  options.permissions = AtomicWriteOptions::Permissions::KeepExisting;
  return options;
}

// A file the user picked: a new one is private whatever the umask, a replaced
// one keeps its own mode, and no temporary file is left either way.
TEST(AtomicFile, KeepExistingPermissions) {
  ScratchFolder folder;
  const auto options = keep_existing();
  const auto fresh = folder / "new.txt";
  const auto replaced = folder / "old.txt";
  write_file(replaced, "old");
  ::chmod(replaced.c_str(), 0640);
  mode_t saved = ::umask(0);
  auto wrote_fresh = write_file_atomically(fresh, "fresh", options);
  ::umask(saved);
  ASSERT_TRUE(wrote_fresh);
  ASSERT_TRUE(write_file_atomically(replaced, "new", options));
  EXPECT_EQ(mode_of(fresh), 0600u);
  EXPECT_EQ(mode_of(replaced), 0640u);
  EXPECT_EQ(read_file(replaced), "new");
  auto refused = write_file_atomically(
      replaced, [](TextSink&) -> Result<void> { return fail(std::string("no text")); }, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no text");
  EXPECT_EQ(read_file(replaced), "new");
  EXPECT_EQ(entries_in(folder.path()), 2u);
}

// A save through symbolic links writes the file they finally name and keeps
// the links; the temporary file lies beside that file, not beside the link.
TEST(AtomicFile, KeepExistingWritesThroughLinks) {
  struct Case {
    const char* name;
    const char* link_to;   // the picked name "picked.json" links here, from links/
    const char* link2_to;  // "links/second" links here, when set
    const char* target;    // the file that is written, in the scratch folder
    bool target_exists;
  };
  const Case cases[] = {
      {"relative link", "../files/vault.json", nullptr, "files/vault.json", true},
      {"absolute link", "@files/vault.json", nullptr, "files/vault.json", true},
      {"chain of links", "second", "../files/vault.json", "files/vault.json", true},
      {"dangling link", "../files/new.json", nullptr, "files/new.json", false},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    std::filesystem::create_directories(folder / "links");
    std::filesystem::create_directories(folder / "files");
    auto link_text = [&](const char* to) {
      return to[0] == '@' ? (folder.path() / (to + 1)).string() : std::string(to);
    };
    const auto target = folder / c.target;
    if (c.target_exists) {
      write_file(target, "old");
      ::chmod(target.c_str(), 0640);
    }
    const auto picked = folder / "links/picked.json";
    std::filesystem::create_symlink(link_text(c.link_to), picked);
    if (c.link2_to)
      std::filesystem::create_symlink(link_text(c.link2_to), folder / "links/second");
    const std::size_t links = entries_in(folder / "links");

    std::size_t beside_target = 0;
    auto written = write_file_atomically(
        picked,
        [&](TextSink& sink) -> Result<void> {
          beside_target = entries_in(target.parent_path());
          sink.buffer() = "new";
          return {};
        },
        keep_existing());
    ASSERT_TRUE(written) << c.name;
    EXPECT_EQ(beside_target, c.target_exists ? 2u : 1u) << c.name;
    EXPECT_TRUE(std::filesystem::is_symlink(picked)) << c.name;
    EXPECT_EQ(read_file(target), "new") << c.name;
    EXPECT_EQ(mode_of(target), c.target_exists ? 0640u : 0600u) << c.name;
    EXPECT_EQ(entries_in(folder / "links"), links) << c.name;
    EXPECT_EQ(entries_in(target.parent_path()), 1u) << c.name;
  }
}

TEST(AtomicFile, KeepExistingRefusesALoopOfLinks) {
  ScratchFolder folder;
  std::filesystem::create_symlink("b", folder / "a");
  std::filesystem::create_symlink("a", folder / "b");
  auto written = write_file_atomically(folder / "a", "new", keep_existing());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(entries_in(folder.path()), 2u);
}

// Replacing in one step cannot keep a second hard link: the saved name gets
// the new text, the other name keeps the old one, nothing is torn.
TEST(AtomicFile, KeepExistingReplacesOnlyTheSavedNameOfAHardLink) {
  ScratchFolder folder;
  const auto saved = folder / "vault.json";
  const auto other = folder / "other-name.json";
  write_file(saved, "old");
  ::chmod(saved.c_str(), 0640);
  std::filesystem::create_hard_link(saved, other);
  ASSERT_TRUE(write_file_atomically(saved, "new", keep_existing()));
  EXPECT_EQ(read_file(saved), "new");
  EXPECT_EQ(mode_of(saved), 0640u);
  EXPECT_EQ(read_file(other), "old");
}

AtomicWriteOptions unnamed(AtomicWriteOptions::Permissions permissions) {
  AtomicWriteOptions options;
  options.permissions = permissions;
  options.staging = AtomicWriteOptions::Staging::Unnamed;
  return options;
}

// Where the folder's file system has no files without a name, the text goes
// to the named temporary file instead; any other failure to make one fails.
TEST(AtomicFile, UnnamedStagingFallsBackToANamedFile) {
  using Permissions = AtomicWriteOptions::Permissions;
  struct Case {
    int error_number;
    bool written;
  };
  const Case cases[] = {{0, true}, {EOPNOTSUPP, true}, {EISDIR, true}, {EACCES, false}};
  static int refusal = 0;
  for (Permissions permissions : {Permissions::Private, Permissions::KeepExisting})
    for (const Case& c : cases) {
      ScratchFolder folder;
      const auto path = folder / "peers.json";
      write_file(path, "old");
      AtomicWriteOptions options = unnamed(permissions);
      refusal = c.error_number;
      if (refusal != 0)
        options.syscalls.open_unnamed = [](const char*) {
          errno = refusal;
          return -1;
        };
      auto written = write_file_atomically(path, "new", options);
      EXPECT_EQ(written.ok(), c.written) << c.error_number;
      EXPECT_EQ(read_file(path), c.written ? "new" : "old") << c.error_number;
      EXPECT_EQ(entries_in(folder.path()), 1u) << c.error_number;
    }
}

// A replacement prepared while other writes of the same file come and go:
// until its commit the file keeps what they wrote; dropped, it leaves
// nothing; committed, it takes the file's place.
TEST(AtomicFile, APreparedReplacementTakesEffectOnlyWhenCommitted) {
  ScratchFolder folder;
  const auto path = folder / "peers.json";
  auto text = [](std::string value) -> TextProducer {
    return [value](TextSink& sink) -> Result<void> {
      sink.buffer() = value;
      return {};
    };
  };
  const auto options = unnamed(AtomicWriteOptions::Permissions::Private);
  {
    auto dropped = prepare_replacement(path, text("dropped"), options);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(write_file_atomically(path, "between"));
  }
  EXPECT_EQ(read_file(path), "between");
  EXPECT_EQ(entries_in(folder.path()), 1u);

  auto kept = prepare_replacement(path, text("kept"), options);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(write_file_atomically(path, "between again"));
  EXPECT_EQ(read_file(path), "between again");
  ASSERT_TRUE(kept->commit());
  EXPECT_EQ(read_file(path), "kept");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(entries_in(folder.path()), 1u);
  EXPECT_FALSE(kept->commit()) << "a second commit";
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int no_unnamed_files(const char*) {
  errno = EOPNOTSUPP;
  return -1;
}

// Runs the write in a child process, which a step's fault kills as a crash
// would.
void write_in_a_child_that_dies(const std::filesystem::path& path,
                                const AtomicWriteOptions& options) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)write_file_atomically(path, "crashed", options);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// A writer killed at any step leaves at most one staging file beside its
// target, under a name that the target alone decides or one of the store's
// own, and the next save of the target removes it.
TEST(AtomicFile, WhatACrashLeftTheNextSaveRemoves) {
  using Permissions = AtomicWriteOptions::Permissions;
  enum class Crash { WhenWritten, BeforeRename };
  struct Case {
    const char* target;
    Permissions permissions;
    bool unnamed_files;
    Crash crash;
    const char* left;  // the name left beside the target, as a pattern
  };
  const Case cases[] = {
      {"vault.json", Permissions::KeepExisting, true, Crash::BeforeRename, R"(\.vault\.json\.tmp)"},
      {"vault.json", Permissions::KeepExisting, false, Crash::WhenWritten, R"(\.vault\.json\.tmp)"},
      {"peers.json", Permissions::Private, true, Crash::BeforeRename, R"(peers\.json\.tmp)"},
      {"peers.json", Permissions::Private, false, Crash::WhenWritten,
       R"(peers\.json\.[0-9a-f]{16}\.tmp)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.unnamed_files ? "" : " without unnamed files"));
    ScratchFolder folder;
    const auto path = folder / c.target;
    write_file(path, "old");
    AtomicWriteOptions options = unnamed(c.permissions);
    if (!c.unnamed_files)
      options.syscalls.open_unnamed = no_unnamed_files;
    AtomicWriteOptions crashing = options;
    if (c.crash == Crash::WhenWritten)
      crashing.syscalls.flush = [](int) -> int { return ::raise(SIGKILL); };
    else
      crashing.syscalls.rename = [](const char*, const char*) -> int { return ::raise(SIGKILL); };
    write_in_a_child_that_dies(path, crashing);
    write_in_a_child_that_dies(path, crashing);

    auto names = names_in(folder.path());
    std::erase(names, c.target);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(c.left))) << names[0];
    EXPECT_EQ(read_file(path), "old");

    ASSERT_TRUE(write_file_atomically(path, "new", options));
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{c.target});
  }
}

// Lets one write wait just before its rename until the test lets it go on.
struct RenameGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  bool open = false;
};
RenameGate* rename_gate = nullptr;

int rename_at_the_gate(const char* from, const char* to) {
  std::unique_lock lock(rename_gate->mutex);
  rename_gate->reached = true;
  rename_gate->changed.notify_all();
  rename_gate->changed.wait(lock, [] { return rename_gate->open; });
  return ::rename(from, to);
}

// Whether some lock request on the file `inode` waits in /proc/locks.
bool someone_waits_for(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string file = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find(" -> ") != std::string::npos && line.find(file) != std::string::npos)
      return true;
  }
  return false;
}

template <class Condition>
bool within_seconds(int seconds, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Two saves of one picked file at once share its one staging name: the
// second waits for the first to put its file in place, then writes its own,
// and both end whole, the second's text last.
TEST(AtomicFile, TwoSavesOfOnePickedFileTakeTurns) {
  for (bool unnamed_files : {true, false}) {
    SCOPED_TRACE(unnamed_files ? "unnamed files" : "no unnamed files");
    ScratchFolder folder;
    const auto path = folder / "vault.json";
    write_file(path, "old");
    AtomicWriteOptions options = unnamed(AtomicWriteOptions::Permissions::KeepExisting);
    if (!unnamed_files)
      options.syscalls.open_unnamed = no_unnamed_files;
    AtomicWriteOptions gated = options;
    gated.syscalls.rename = rename_at_the_gate;
    RenameGate gate;
    rename_gate = &gate;

    std::optional<Result<void, AtomicWriteError>> first, second;
    std::thread first_save([&] { first = write_file_atomically(path, "first", gated); });
    bool reached;
    {
      std::unique_lock lock(gate.mutex);
      reached = gate.changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate.reached; });
    }
    struct stat staged {};
    const bool named = reached && ::lstat((folder / ".vault.json.tmp").c_str(), &staged) == 0;
    std::thread second_save([&] { second = write_file_atomically(path, "second", options); });
    const bool waited =
        named && within_seconds(30, [&] { return someone_waits_for(staged.st_ino); });
    {
      std::lock_guard lock(gate.mutex);
      gate.open = true;
      gate.changed.notify_all();
    }
    first_save.join();
    second_save.join();
    rename_gate = nullptr;
    EXPECT_TRUE(reached) << "the first save did not come to its rename";
    EXPECT_TRUE(named) << "the first save's file is not at the target's staging name";
    EXPECT_TRUE(waited) << "the second save did not wait for the first";
    ASSERT_TRUE(first && *first);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"vault.json"});
  }
}

// Where the folder has no unnamed files, a replacement prepared for later
// (the identity import's, while the keychain is asked) is staged apart from
// the store's other writes: they neither remove it nor lose their own file
// when it is dropped.
TEST(AtomicFile, WithoutUnnamedFilesAPreparedReplacementAndOtherWritesKeepApart) {
  AtomicWriteOptions options = unnamed(AtomicWriteOptions::Permissions::Private);
  options.syscalls.open_unnamed = no_unnamed_files;
  auto text = [](std::string value) -> TextProducer {
    return [value](TextSink& sink) -> Result<void> {
      sink.buffer() = value;
      return {};
    };
  };
  ScratchFolder folder;
  const auto path = folder / "peers.json";
  {
    auto prepared = prepare_replacement(path, text("prepared"), options);
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(write_file_atomically(path, "between"));
    ASSERT_TRUE(prepared->commit());
    EXPECT_EQ(read_file(path), "prepared");
  }
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"peers.json"});

  auto prepared = prepare_replacement(path, text("dropped"), options);
  ASSERT_TRUE(prepared);
  std::optional<PendingReplacement> dropped(std::move(prepared).value());
  auto written = write_file_atomically(path, [&](TextSink& sink) -> Result<void> {
    dropped.reset();  // while this write's own file is under way
    sink.buffer() = "written";
    return {};
  });
  ASSERT_TRUE(written) << written.error().code.message();
  EXPECT_EQ(read_file(path), "written");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"peers.json"});
}

}  // namespace
}  // namespace uvo
