// Staging files: where a replacement's text waits beside its target. Each
// write stages under a name of its own, "<prefix>.<16 hex digits><suffix>",
// held by an open file description lock (which threads of one process
// contend for as processes do, and the kernel drops when the writer dies)
// until it is in place or removed. Just before its file takes that name, a
// write removes its target's staging files that no live writer holds, and
// "<prefix><suffix>", which earlier writes shared: what crashes left. What
// cannot be removed there (a folder) fails the write; none waits for another.
//
// Why each writer renames or removes only its own file: a cleaner removes a
// file only while it holds its lock and the name still names it. A live
// writer's file it can take only when new and not yet locked; that writer
// then waits for the lock, finds its name gone and starts again under
// another. Names come from 64 random bits and are created exclusively, so a
// removed one does not come back. A file that cannot be opened to test its
// lock may be held: it is left alone. Without locks on the file system every
// staging file counts as left by a crash: saves at once may then fail, but
// none puts another's file in place. What lies at a staging name is never
// followed or written through; failures are errno values.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace uvo::staging {

// The staging names of one target.
struct Names {
  std::filesystem::path folder;
  std::string prefix;
  std::string suffix;

  bool match(std::string_view file_name) const;
};

// A new file, open for writing, held, and named `name`.
struct Staged {
  int fd;
  std::filesystem::path name;
};

// A new file under a name of its own, 0600.
Result<Staged, int> create(const Names& names);

// Holds the file without a name (O_TMPFILE) at `fd` and names it as its own.
Result<std::filesystem::path, int> link(int fd, const Names& names);

// Whether `name` still names the file that `fd` is open on.
bool names_file(const std::filesystem::path& name, int fd);

}  // namespace uvo::staging
