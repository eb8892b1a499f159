// Save and load of a full chat store (100 peers x 500 messages) against the
// plain work they cannot avoid: for the save, a raw write, flush and rename
// of the same bytes; for the load, a raw read and a plain nlohmann parse.
// Beside the times, what each costs in memory: how far the peak resident
// size rises above what the process held before, against the file's size.
// Prints the ratios of one run; the goals are at most 1.5 and 2 for the
// times, and for the saves at most half a copy of the store.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "base/base64url.h"
#include "bench/support/bench_line.h"
#include "bench/support/bench_smoke.h"
#include "pairing/chat_store.h"

namespace {

using Clock = std::chrono::steady_clock;

uvo::ChatStore full_store() {
  uvo::ChatStore store = uvo::ChatStore::empty();
  std::string envelope = uvo::b64url_encode(std::string(240, 'x'));
  const int peers = uvo::bench::sized(100, 2), messages = uvo::bench::sized(500, 5);
  for (int peer = 0; peer < peers; ++peer) {
    char id[65];
    std::snprintf(id, sizeof id, "%064x", peer);
    for (int n = 0; n < messages; ++n) {
      store.append(id, {std::to_string(1700000000000000000LL + n) + "0000abcd", "outgoing",
                        "{\"v\":1,\"ct\":\"" + envelope + "\"}",
                        static_cast<std::uint64_t>(1700000000000LL + n), "delivered"});
    }
  }
  return store;
}

double elapsed_ms(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The best of several runs of each, taken in turns so that both see the
// same machine, in milliseconds.
std::pair<double, double> best_ms(int runs, const std::function<void()>& ours,
                                  const std::function<void()>& baseline) {
  double best_ours = 1e300;
  double best_baseline = 1e300;
  for (int i = 0; i < runs; ++i) {
    best_ours = std::min(best_ours, elapsed_ms(ours));
    best_baseline = std::min(best_baseline, elapsed_ms(baseline));
  }
  return {best_ours, best_baseline};
}

void raw_replace(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::path temporary = path.string() + ".raw";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::fsync(fd) != 0)
    uvo::bench::print_bench_failure(std::string("raw write: ") + std::strerror(errno));
  ::close(fd);
  std::filesystem::rename(temporary, path);
  int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  ::fsync(folder);
  ::close(folder);
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

constexpr double kMiB = 1024.0 * 1024.0;

// A line of /proc/self/status, such as VmRSS, in MiB.
double status_mib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":"))
      return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return -1;
}

// How far `work` raises the peak resident size above what `prepare` left,
// in MiB, measured in a child process of its own so that nothing of this
// one counts. Negative when it could not be measured.
double peak_rise_in_child(const std::function<void()>& prepare, const std::function<void()>& work) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0)
    return -1;
  pid_t child = ::fork();
  if (child == 0) {
    prepare();
    const double before = status_mib("VmRSS");
    // "5" starts the peak again from what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    work();
    const double rise = before < 0 ? -1 : status_mib("VmHWM") - before;
    (void)!::write(pipe_ends[1], &rise, sizeof rise);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  double rise = -1;
  if (child < 0 || ::read(pipe_ends[0], &rise, sizeof rise) != sizeof rise)
    rise = -1;
  ::close(pipe_ends[0]);
  if (child > 0)
    ::waitpid(child, nullptr, 0);
  return rise;
}

// Saves one at a time, in turns on `threads` threads, as the app's workers
// take turns at the store's lock; each thread has an allocator arena of its
// own, which keeps what a save freed.
void saves_in_turns(const uvo::ChatStore& store, const std::filesystem::path& path, int saves,
                    int threads) {
  std::mutex mutex;
  std::condition_variable turn_changed;
  int done = 0;
  std::vector<std::thread> workers;
  for (int worker = 0; worker < threads; ++worker)
    workers.emplace_back([&, worker] {
      std::unique_lock lock(mutex);
      for (;;) {
        turn_changed.wait(lock, [&] { return done == saves || done % threads == worker; });
        if (done == saves)
          return;
        if (auto saved = store.save(path); !saved)
          uvo::bench::print_bench_failure("save: " + saved.error());
        ++done;
        turn_changed.notify_all();
      }
    });
  for (std::thread& worker : workers)
    worker.join();
}

void print_memory_row(const char* what, const char* id, double rise, double file_mib) {
  if (rise < 0)
    uvo::bench::print_bench_failure(std::string(what) + ": peak memory not measured");
  std::printf("%s: peak %.1f MiB above the resident size before, for a %.1f MiB file: %.2fx\n",
              what, rise, file_mib, rise / file_mib);
  uvo::bench::print_bench_row({.id = id,
                               .figure = rise,
                               .baseline = file_mib,
                               .ratio = rise / file_mib,
                               .unit = "MiB",
                               .ratio_unit = "x"});
}

}  // namespace

int main() {
  // Of this run alone: two runs at once must not share their files.
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("uvo-store-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / "chat-messages.json";
  const std::filesystem::path raw_path = folder / "raw.json";

  // Before anything is held here, so that each child starts small.
  const int kSaves = uvo::bench::sized(60, 2);
  const int kThreads = uvo::bench::sized(8, 2);
  uvo::ChatStore saved_store;
  const double save_rise =
      peak_rise_in_child([&] { saved_store = full_store(); },
                         [&] { saves_in_turns(saved_store, path, kSaves, kThreads); });
  const double load_rise =
      peak_rise_in_child([] {},
                         [&] {
                           auto read = uvo::read_chat_store(read_all(path));
                           if (!read)
                             uvo::bench::print_bench_failure("load: " + read.error());
                         });

  uvo::ChatStore store = full_store();
  std::string bytes = *uvo::encode_chat_store(store);
  const int kRuns = uvo::bench::sized(10, 1);

  auto [save, raw_write] = best_ms(
      kRuns,
      [&] {
        if (auto saved = store.save(path); !saved)
          uvo::bench::print_bench_failure("save: " + saved.error());
      },
      [&] { raw_replace(raw_path, bytes); });

  std::size_t loaded = 0;
  auto [load, raw_parse] = best_ms(
      kRuns,
      [&] {
        auto read = uvo::read_chat_store(read_all(path));
        if (!read)
          uvo::bench::print_bench_failure("load: " + read.error());
        loaded = read ? read->conversations.size() : 0;
      },
      [&] {
        auto value = nlohmann::json::parse(read_all(path));
        loaded += value.size() > 0 ? 0 : 1;
      });

  std::printf("chat store: %zu conversations, %.1f MiB\n", loaded, bytes.size() / 1048576.0);
  std::printf("save %.1f ms, raw write+fsync+rename %.1f ms: ratio %.2f (goal <= 1.5)\n", save,
              raw_write, save / raw_write);
  uvo::bench::print_bench_row({.id = "save",
                               .figure = save,
                               .baseline = raw_write,
                               .ratio = save / raw_write,
                               .unit = "ms",
                               .ratio_unit = "x"});
  std::printf("load %.1f ms, raw read+nlohmann parse %.1f ms: ratio %.2f (goal <= 2)\n", load,
              raw_parse, load / raw_parse);
  uvo::bench::print_bench_row({.id = "load",
                               .figure = load,
                               .baseline = raw_parse,
                               .ratio = load / raw_parse,
                               .unit = "ms",
                               .ratio_unit = "x"});
  print_memory_row("saves in turns on threads", "save_memory", save_rise, bytes.size() / kMiB);
  print_memory_row("load", "load_memory", load_rise, bytes.size() / kMiB);
  std::filesystem::remove_all(folder);
  return 0;
}
