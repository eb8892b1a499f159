// Staging files: the new file of an atomic replacement, before it takes its
// target's place. Its writer holds it under an exclusive lock for as long as
// it keeps the file open: an open file description lock, which threads of
// one process contend for as processes do, and which the kernel drops when
// the writer dies. So a writer that meets a staging file tells what a crash
// left, which it removes, from a live writer's file, which it waits for or
// leaves alone; and each writer removes only its own file. What lies at a
// staging name is never followed or written through: it is removed, or
// opened read-only to test its lock. Where the file system keeps no locks,
// every staging file counts as one that a crash left.
//
// Failures are errno values.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace uvo::staging {

// The new file: `fd` to write it through, and `lock`, a description of its
// own that holds it and that the writer closes once the file is in place or
// removed. The writer may close `fd` before that: watchers of the folder
// take that close to mean that the file is whole.
struct Held {
  int fd;
  int lock;
  std::filesystem::path name;
};

// Holds the file that `fd` is open on (written, a regular file); the lock's
// own description.
Result<int, int> hold(int fd);

// A new file at `name`, 0600, created exclusively and held. What lies at the
// name first is removed, unless a live writer holds it: then this waits
// until that writer has put its file in place or removed it.
Result<Held, int> create(const std::filesystem::path& name);

// A new held file of its own in `folder`, "<prefix><16 hex digits>.tmp".
Result<Held, int> create_unique(const std::filesystem::path& folder, std::string_view prefix);

// Gives the held file without a name (O_TMPFILE) the name, which is cleared
// first as for create().
Result<void, int> link(int lock, const std::filesystem::path& name);

// Removes each "<prefix><16 hex digits>.tmp" in `folder` that no live
// writer holds; waits for none.
void remove_leftovers(const std::filesystem::path& folder, std::string_view prefix);

// Removes `name` if it still names the file that `lock` holds.
void remove_own(int lock, const std::filesystem::path& name);

}  // namespace uvo::staging
