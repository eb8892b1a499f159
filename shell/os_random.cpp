/*
 * Loops over getrandom in chunks of at most 256 bytes until the whole span is filled; a call cut
 * short by a signal is retried, and any other error ends the fill with the system's text.
 */
#include "shell/os_random.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace uvo {

Result<void> os_random(std::span<unsigned char> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    const size_t piece = std::min<size_t>(256, out.size() - filled);
    const ssize_t got = getrandom(out.data() + filled, piece, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return fail(std::string("random source: ") + std::strerror(errno));
    }
    // A short read advances only by what arrived, and the next pass asks for the rest.
    filled += static_cast<size_t>(got);
  }
  return {};
}

}  // namespace uvo
