// A running uvo-cmd with pipes to its stdin and stdout, so that a test can
// send a request, wait for its line and only then send the next one. Its
// stderr goes to a file. Every wait has a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace uvo::testing {

class RunnerProcess {
 public:
  using Clock = std::chrono::steady_clock;

  RunnerProcess(const std::string& binary, const std::vector<std::string>& args,
                const std::string& stderr_path) {
    // A runner that ends early must fail the test, not kill it through a write.
    signal(SIGPIPE, SIG_IGN);
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      std::vector<char*> argv{const_cast<char*>(binary.c_str())};
      for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];
    stdout_ = from_child[0];
  }

  ~RunnerProcess() {
    close_stdin();
    if (stdout_ >= 0)
      close(stdout_);
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  RunnerProcess(const RunnerProcess&) = delete;
  RunnerProcess& operator=(const RunnerProcess&) = delete;

  bool started() const { return pid_ > 0; }

  void send(const std::string& line) {
    std::string text = line + "\n";
    for (std::size_t at = 0; at < text.size();) {
      ssize_t n = write(stdin_, text.data() + at, text.size() - at);
      if (n <= 0)
        return;
      at += static_cast<std::size_t>(n);
    }
  }

  // The next line it prints, or nothing when it ends or the time runs out.
  std::optional<std::string> next_line(Clock::duration timeout = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (auto line = buffered_line())
        return line;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0)
        return std::nullopt;
      pollfd ready{stdout_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0)
        continue;
      if (!read_output())
        return std::nullopt;
    }
  }

  // For a test that waits on the runner's output and on something else at
  // once: the output to poll, a whole line already read, and one read of
  // what is there, false once the output has ended.
  int output_fd() const { return stdout_; }
  std::optional<std::string> buffered_line() {
    auto end = buffer_.find('\n');
    if (end == std::string::npos)
      return std::nullopt;
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return line;
  }
  bool read_output() {
    char chunk[65536];
    ssize_t n = read(stdout_, chunk, sizeof chunk);
    if (n <= 0)
      return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  void kill_now() {
    if (pid_ > 0 && !status_)
      kill(pid_, SIGKILL);
  }

  void close_stdin() {
    if (stdin_ >= 0)
      close(stdin_);
    stdin_ = -1;
  }

  // Its exit status once it has ended, -1 for a signal or a time-out.
  int wait(Clock::duration timeout = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + timeout;
    while (!status_ && Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      else
        poll(nullptr, 0, 10);
    }
    return status_.value_or(-1);
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

}  // namespace uvo::testing
