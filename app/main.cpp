// The process entry point: process start-up, then `run`.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/app_command_layer.h"
#include "app/built_in_settings.h"
#include "app/run.h"

namespace {

// Standard descriptors closed at exec are filled with /dev/null, so that a
// later open never lands on 0, 1 or 2 and a write to them goes nowhere.
void fill_closed_standard_descriptors() {
  int null_fd = -1;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    if (null_fd < 0) {
      null_fd = open("/dev/null", O_RDWR);
      if (null_fd != fd)
        std::abort();
      continue;
    }
    if (dup2(null_fd, fd) != fd && open("/dev/null", O_RDWR) != fd)
      std::abort();
  }
}

void ignore_broken_pipe() {
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    std::fputs("fatal runtime error: failed to ignore SIGPIPE\n", stderr);
    std::abort();
  }
}

}  // namespace

int main(int argc, char** argv) {
  fill_closed_standard_descriptors();
  ignore_broken_pipe();
  pthread_setname_np(pthread_self(), "main");
  const int status = uvo::run(argc, argv, [](const uvo::LaunchOptions& options) {
    return uvo::app_command_layer(options, uvo::built_in_settings());
  });
  std::fflush(nullptr);
  return status;
}
