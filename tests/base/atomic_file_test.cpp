#include "base/atomic_file.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/crashing_write.h"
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

std::size_t entries_in(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                std::filesystem::directory_iterator()));
}

using Permissions = AtomicWriteOptions::Permissions;

// The name that earlier writes shared, and the pattern of each write's own.
TEST(AtomicFile, StagingNamesDerivedFromTheTarget) {
  struct Case {
    const char* target;
    Permissions permissions;
    const char* shared;
    const char* own;  // one of a write's own names
  };
  const Case cases[] = {
      {"/d/peers.json", Permissions::Private, "/d/peers.json.tmp",
       "peers.0123456789abcdef.json.tmp"},
      {"/d/chat-messages.json", Permissions::Private, "/d/chat-messages.json.tmp",
       "chat-messages.fedcba9876543210.json.tmp"},
      {"/d/store", Permissions::Private, "/d/store.json.tmp", "store.0000000000000000.json.tmp"},
      {"/d/.store", Permissions::Private, "/d/.store.json.tmp", ".store.0000000000000000.json.tmp"},
      {"/d/a.b.txt", Permissions::Private, "/d/a.b.json.tmp", "a.b.0000000000000000.json.tmp"},
      {"peers.json", Permissions::Private, "peers.json.tmp", "peers.0123456789abcdef.json.tmp"},
      {"/d/vault.json", Permissions::KeepExisting, "/d/.vault.json.tmp",
       ".vault.json.0123456789abcdef.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const staging::Names names = staging_names_for(c.target, c.permissions);
    EXPECT_EQ(names.folder / (names.prefix + names.suffix), c.shared);
    EXPECT_TRUE(names.match(std::filesystem::path(c.shared).filename().native()));
    EXPECT_TRUE(names.match(c.own));
  }
  // Only those: not another target's, nor a name of the pattern's shape
  // with other digits or another length.
  const staging::Names peers = staging_names_for("/d/peers.json", Permissions::Private);
  for (const char* other :
       {"peers.json", "chat-messages.json.tmp", "peers.0123456789ABCDEF.json.tmp",
        "peers.0123456789abcde.json.tmp", "peers-0123456789abcdef.json.tmp",
        "peers.json.0123456789abcdef.tmp", ".peers.json.tmp"})
    EXPECT_FALSE(peers.match(other)) << other;
}

// The one name that earlier writes of the store shared.
std::filesystem::path shared_staging_name(const std::filesystem::path& path) {
  const staging::Names names = staging_names_for(path, Permissions::Private);
  return names.folder / (names.prefix + names.suffix);
}

TEST(AtomicFile, WritesPrivatelyCreatingFoldersAndLeavesNoTemporary) {
  ScratchFolder folder;
  const auto path = folder / "a/b/peers.json";
  // Even a temporary file left readable by an earlier failure ends up private.
  std::filesystem::create_directories(path.parent_path());
  write_file(shared_staging_name(path), "stale");
  ::chmod(shared_staging_name(path).c_str(), 0644);

  ASSERT_TRUE(write_file_atomically(path, "{}"));
  EXPECT_EQ(read_file(path), "{}");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_FALSE(std::filesystem::exists(shared_staging_name(path)));
  EXPECT_EQ(entries_in(path.parent_path()), 1u);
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
    EXPECT_FALSE(std::filesystem::exists(shared_staging_name(path)));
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
    const auto stale = shared_staging_name(path);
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

  // A folder at the name that earlier writes shared, which no save can remove.
  std::filesystem::create_directory(shared_staging_name(path));
  auto blocked = write_file_atomically(path, "new");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().step, AtomicWriteError::Step::Write);
  EXPECT_EQ(read_file(path), "old bytes");
  std::filesystem::remove(shared_staging_name(path));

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

int no_unnamed_files(const char*) {
  errno = EOPNOTSUPP;
  return -1;
}

// A producer of the one text.
TextProducer producing(std::string value) {
  return [value](TextSink& sink) -> Result<void> {
    sink.buffer() = value;
    return {};
  };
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
// the links; the staging file lies beside that file, not beside the link
// (staged under a name, so that it is seen while it is written).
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

    AtomicWriteOptions named_keep_existing = keep_existing();
    named_keep_existing.syscalls.open_unnamed = no_unnamed_files;
    std::size_t beside_target = 0;
    auto written = write_file_atomically(
        picked,
        [&](TextSink& sink) -> Result<void> {
          beside_target = entries_in(target.parent_path());
          sink.buffer() = "new";
          return {};
        },
        named_keep_existing);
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

AtomicWriteOptions with(Permissions permissions) {
  AtomicWriteOptions options;
  options.permissions = permissions;
  return options;
}

// Where the folder's file system has no files without a name, the text goes
// to the named temporary file instead; any other failure to make one fails.
TEST(AtomicFile, UnnamedStagingFallsBackToANamedFile) {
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
      AtomicWriteOptions options = with(permissions);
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
  const auto options = with(Permissions::Private);
  {
    auto dropped = prepare_replacement(path, producing("dropped"), options);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(write_file_atomically(path, "between"));
  }
  EXPECT_EQ(read_file(path), "between");
  EXPECT_EQ(entries_in(folder.path()), 1u);

  auto kept = prepare_replacement(path, producing("kept"), options);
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

// A writer killed at any step leaves at most one staging file beside its
// target, under a name of its own derived from the target, and the next save
// of the target removes it.
TEST(AtomicFile, WhatACrashLeftTheNextSaveRemoves) {
  enum class Crash { WhenWritten, BeforeRename };
  struct Case {
    const char* target;
    Permissions permissions;
    bool unnamed_files;
    Crash crash;
    const char* left;  // the name left beside the target, as a pattern
  };
  const Case cases[] = {
      {"vault.json", Permissions::KeepExisting, true, Crash::BeforeRename,
       R"(\.vault\.json\.[0-9a-f]{16}\.tmp)"},
      {"vault.json", Permissions::KeepExisting, false, Crash::WhenWritten,
       R"(\.vault\.json\.[0-9a-f]{16}\.tmp)"},
      {"peers.json", Permissions::Private, true, Crash::BeforeRename,
       R"(peers\.[0-9a-f]{16}\.json\.tmp)"},
      {"peers.json", Permissions::Private, false, Crash::WhenWritten,
       R"(peers\.[0-9a-f]{16}\.json\.tmp)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.unnamed_files ? "" : " without unnamed files"));
    ScratchFolder folder;
    const auto path = folder / c.target;
    write_file(path, "old");
    AtomicWriteOptions options = with(c.permissions);
    if (!c.unnamed_files)
      options.syscalls.open_unnamed = no_unnamed_files;
    AtomicWriteOptions crashing = options;
    if (c.crash == Crash::WhenWritten)
      crashing.syscalls.flush = [](int) -> int { return ::raise(SIGKILL); };
    else
      crashing.syscalls.rename = [](const char*, const char*) -> int { return ::raise(SIGKILL); };
    test::write_in_a_child_that_dies(path, crashing);
    test::write_in_a_child_that_dies(path, crashing);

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

// Two saves of one picked file at once stage apart: while the first waits
// just before its rename, holding its file, the second neither waits for it
// nor takes its file, and each puts its own text in place.
TEST(AtomicFile, TwoSavesOfOnePickedFileStageApart) {
  for (bool unnamed_files : {true, false}) {
    SCOPED_TRACE(unnamed_files ? "unnamed files" : "no unnamed files");
    ScratchFolder folder;
    const auto path = folder / "vault.json";
    write_file(path, "old");
    AtomicWriteOptions options = with(Permissions::KeepExisting);
    if (!unnamed_files)
      options.syscalls.open_unnamed = no_unnamed_files;
    AtomicWriteOptions gated = options;
    gated.syscalls.rename = rename_at_the_gate;
    RenameGate gate;
    rename_gate = &gate;

    auto first =
        std::async(std::launch::async, [&] { return write_file_atomically(path, "first", gated); });
    bool reached;
    {
      std::unique_lock lock(gate.mutex);
      reached = gate.changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate.reached; });
    }
    const auto staged_first = names_in(folder.path());
    auto second = std::async(std::launch::async,
                             [&] { return write_file_atomically(path, "second", options); });
    const bool second_ended =
        second.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const std::string after_second = read_file(path);
    const auto staged_after_second = names_in(folder.path());
    {
      std::lock_guard lock(gate.mutex);
      gate.open = true;
      gate.changed.notify_all();
    }
    auto first_result = first.get();
    auto second_result = second.get();
    rename_gate = nullptr;
    EXPECT_TRUE(reached) << "the first save did not come to its rename";
    ASSERT_EQ(staged_first.size(), 2u) << "the first save's file has no name beside the target";
    EXPECT_TRUE(second_ended) << "the second save waited for the first";
    EXPECT_EQ(after_second, "second");
    EXPECT_EQ(staged_after_second, staged_first) << "the first save's file was not left alone";
    EXPECT_TRUE(first_result) << first_result.error().code.message();
    EXPECT_TRUE(second_result) << second_result.error().code.message();
    EXPECT_EQ(read_file(path), "first");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"vault.json"});
  }
}

// Where the folder has no unnamed files, a replacement prepared for later
// (the identity import's, while the keychain is asked) is staged apart from
// the store's other writes: they neither remove it nor lose their own file
// when it is dropped.
TEST(AtomicFile, WithoutUnnamedFilesAPreparedReplacementAndOtherWritesKeepApart) {
  AtomicWriteOptions options = with(Permissions::Private);
  options.syscalls.open_unnamed = no_unnamed_files;
  ScratchFolder folder;
  const auto path = folder / "peers.json";
  {
    auto prepared = prepare_replacement(path, producing("prepared"), options);
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(write_file_atomically(path, "between"));
    ASSERT_TRUE(prepared->commit());
    EXPECT_EQ(read_file(path), "prepared");
  }
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"peers.json"});

  auto prepared = prepare_replacement(path, producing("dropped"), options);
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

// Drops every capability of the calling thread alone (they are kept per
// thread), so that file modes bind it even when the tests run as root.
void drop_capabilities_of_this_thread() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  ASSERT_EQ(::syscall(SYS_capset, &header, data), 0) << std::strerror(errno);
}

// A live writer's staging file that another writer cannot open, so cannot
// test the lock of, is left alone: here the pending file has taken the mode
// of a file that its owner may write but not read.
TEST(AtomicFile, AStagingFileThatCannotBeOpenedIsLeftAlone) {
  ScratchFolder folder;
  const auto path = folder / "vault.json";
  write_file(path, "old");
  ::chmod(path.c_str(), 0200);
  AtomicWriteOptions options = keep_existing();
  options.syscalls.open_unnamed = no_unnamed_files;  // so that the pending file has a name
  auto pending = prepare_replacement(path, producing("pending"), options);
  ASSERT_TRUE(pending);
  std::optional<Result<void, AtomicWriteError>> other;
  std::thread([&] {
    drop_capabilities_of_this_thread();
    other = write_file_atomically(path, "other", options);
  }).join();
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(*other) << other->error().code.message();
  auto committed = pending->commit();
  EXPECT_TRUE(committed) << committed.error().code.message();
  EXPECT_EQ(mode_of(path), 0200u);
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ(read_file(path), "pending");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"vault.json"});
}

}  // namespace
}  // namespace uvo
