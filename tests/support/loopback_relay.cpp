/*
 * Runs the loopback relay script as a child whose stdin and stdout are pipes to the fixture. The
 * constructor blocks until the child reports its port; control then sends one line and waits for
 * one answer line, and the destructor closes both pipes and reaps the child.
 */
#include "tests/support/loopback_relay.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "base/hex.h"

extern char** environ;

namespace uvo::test {
namespace {

// Drops the newline; at end of input it returns what was read, possibly nothing.
std::string read_line(std::FILE* file) {
  std::string line;
  for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) {
    line.push_back(static_cast<char>(c));
  }
  return line;
}

}  // namespace

LoopbackRelay::LoopbackRelay(const KeyPair& relay_key) : public_key_(relay_key.public_key) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads control lines from in[0] as stdin and answers through out[1] as stdout; it
  // closes the fixture's ends, and the fixture closes the child's ends after spawning so end of
  // input can reach each side.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string script = std::string(UVO_TESTS_ROOT) + "/relay/loopback_relay.py";
  std::string key = to_hex(relay_key.secret_key);
  std::vector<char*> argv = {const_cast<char*>(UVO_SYSTEM_PYTHON), script.data(),
                             const_cast<char*>("--key"), key.data(), nullptr};
  int spawned = posix_spawn(&pid_, UVO_SYSTEM_PYTHON, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (spawned != 0)
    throw std::runtime_error("cannot start the loopback relay");
  to_relay_ = fdopen(in[1], "w");
  from_relay_ = fdopen(out[0], "r");
  std::string first = read_line(from_relay_);
  // The first line must start with "port ": "port 41234" gives port 41234.
  if (first.rfind("port ", 0) != 0)
    throw std::runtime_error("relay said: " + first);
  port_ = static_cast<std::uint16_t>(std::stoi(first.substr(5)));
}

LoopbackRelay::~LoopbackRelay() {
  // The relay exits when its control pipe closes.
  if (to_relay_)
    std::fclose(to_relay_);
  if (from_relay_)
    std::fclose(from_relay_);
  if (pid_ > 0)
    waitpid(pid_, nullptr, 0);
}

RelaySettings LoopbackRelay::settings() const {
  return {"127.0.0.1", port_, to_hex(public_key_)};
}

std::string LoopbackRelay::control(const std::string& json_line) {
  // The flush sends the line now; otherwise the answer read next could wait on a request still in
  // the buffer.
  std::fputs((json_line + "\n").c_str(), to_relay_);
  std::fflush(to_relay_);
  return read_line(from_relay_);
}

int LoopbackRelay::requests() {
  std::string answer = control(R"({"stats":true})");
  // The count is the text after the first space of the answer.
  return std::stoi(answer.substr(answer.find(' ') + 1));
}

}  // namespace uvo::test
