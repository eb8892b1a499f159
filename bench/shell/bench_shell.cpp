// Benchmarks of the shell against a bare WebKitGTK window, in one run:
//   start-up: from exec to the page's start (page_started.h), and the bare window
//             loading the page's files as they lie in ui/ (no bridge, no
//             policy), which parts the page's own cost from the shell's;
//   paint:    from exec to the first paint of the page's content on the X
//             screen, against the bare window's first paint of its empty page;
//   bridge:   a no-op command's round trip from the page, against
//             evaluate_javascript round trips alone;
//   peers:    pairing_peers_list with 100 stored peers from the page, against
//             the cheapest command through the same pool (goal: at most 2).
// Needs an X display (e.g. xvfb-run -a bench/shell/bench_shell).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/bench_line.h"
#include "bench/support/bench_smoke.h"

extern char** environ;

namespace {

const int kStartups = uvo::bench::sized(7, 1);
const int kRoundTrips = uvo::bench::sized(300, 5);

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs the program and returns its first printed number (and a second one,
// when it prints two) and when it started.
bool run_child(const std::vector<std::string>& args, long long& started, long long& printed,
               long long* second = nullptr) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0)
    return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv;
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  started = now_ns();
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return false;
  }
  FILE* out = fdopen(pipe_fds[0], "r");
  const bool read = second ? std::fscanf(out, "%lld %lld", &printed, second) == 2
                           : std::fscanf(out, "%lld", &printed) == 1;
  std::fclose(out);
  int status = 0;
  waitpid(child, &status, 0);
  return read;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One start from exec to the page's start, in ms.
double startup_once(const std::string& program, const std::string& page_dir = "") {
  long long started = 0, loaded = 0;
  std::vector<std::string> args = {program, "startup"};
  if (!page_dir.empty())
    args.push_back(page_dir);
  if (!run_child(args, started, loaded)) {
    uvo::bench::print_bench_failure("bench_shell: " + program + " failed");
    std::exit(1);
  }
  return (loaded - started) / 1e6;
}

// One start from exec to the window's first paint on the screen, in ms.
double first_paint_once(const std::string& program) {
  long long started = 0, elapsed = 0;
  if (!run_child({FIRST_PAINT, program, "paint"}, started, elapsed)) {
    uvo::bench::print_bench_failure("bench_shell: " + program + " paint failed");
    std::exit(1);
  }
  return elapsed / 1e6;
}

double round_trips_ms(const std::string& program, const char* mode) {
  long long started = 0, elapsed = 0;
  if (!run_child({program, mode, std::to_string(kRoundTrips)}, started, elapsed)) {
    uvo::bench::print_bench_failure("bench_shell: " + program + " " + mode + " failed");
    std::exit(1);
  }
  return elapsed / 1e6;
}

// The page's pairing_peers_list and is_sealed_cmd round trips, ms in all.
void peers_list_ms(double& list, double& no_op) {
  long long started = 0, first = 0, second = 0;
  if (!run_child({UVO_SHELL_PROBE, "peers", std::to_string(kRoundTrips)}, started, first,
                 &second)) {
    uvo::bench::print_bench_failure("bench_shell: " UVO_SHELL_PROBE " peers failed");
    std::exit(1);
  }
  list = first / 1e6;
  no_op = second / 1e6;
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_shell needs an X display; run it under xvfb-run -a\n");
    return 2;
  }
  // Each run gets a data folder of its own.
  char pattern[] = "/tmp/uvo-bench-XXXXXX";
  if (!mkdtemp(pattern))
    return 1;
  setenv("XDG_DATA_HOME", pattern, 1);

  // They take turns, so that a change in the machine's load weighs on each alike.
  std::vector<double> uvo_runs, bare_runs, page_runs, uvo_paints, bare_paints;
  for (int i = 0; i < kStartups; ++i) {
    uvo_runs.push_back(startup_once(UVO_SHELL_PROBE));
    bare_runs.push_back(startup_once(BARE_WEBKIT));
    page_runs.push_back(startup_once(BARE_WEBKIT, UVO_UI_DIR));
    uvo_paints.push_back(first_paint_once(UVO_SHELL_PROBE));
    bare_paints.push_back(first_paint_once(BARE_WEBKIT));
  }
  const double uvo_start = median(uvo_runs);
  const double bare_start = median(bare_runs);
  const double page_start = median(page_runs);
  std::printf(
      "start-up to the page's start (median of %d): uvo %.1f ms, bare WebKitGTK %.1f ms, "
      "ratio %.2f (goal <= 1.15)\n",
      kStartups, uvo_start, bare_start, uvo_start / bare_start);
  uvo::bench::print_bench_row({.id = "startup",
                               .figure = uvo_start,
                               .baseline = bare_start,
                               .ratio = uvo_start / bare_start,
                               .unit = "ms",
                               .ratio_unit = "x"});
  std::printf(
      "  the same page's files in the bare window: %.1f ms, ratio %.2f; uvo against it %.2f\n",
      page_start, page_start / bare_start, uvo_start / page_start);
  uvo::bench::print_bench_row({.id = "page_files",
                               .figure = page_start,
                               .baseline = bare_start,
                               .ratio = page_start / bare_start,
                               .unit = "ms",
                               .ratio_unit = "x"});

  const double uvo_paint = median(uvo_paints);
  const double bare_paint = median(bare_paints);
  std::printf(
      "first paint on the screen (median of %d): uvo's page %.1f ms, bare WebKitGTK's empty "
      "page %.1f ms, ratio %.2f (goal <= 2)\n",
      kStartups, uvo_paint, bare_paint, uvo_paint / bare_paint);
  uvo::bench::print_bench_row({.id = "first_paint",
                               .figure = uvo_paint,
                               .baseline = bare_paint,
                               .ratio = uvo_paint / bare_paint,
                               .unit = "ms",
                               .ratio_unit = "x"});

  const double bridge = round_trips_ms(UVO_SHELL_PROBE, "bridge");
  const double eval = round_trips_ms(BARE_WEBKIT, "eval");
  std::printf(
      "%d round trips: bridge no-op command %.3f ms each, evaluate_javascript %.3f ms "
      "each, ratio %.2f\n",
      kRoundTrips, bridge / kRoundTrips, eval / kRoundTrips, bridge / eval);
  double list = 0, no_op = 0;
  peers_list_ms(list, no_op);
  std::printf(
      "%d round trips from the page: pairing_peers_list (100 peers) %.3f ms each, "
      "is_sealed_cmd %.3f ms each, ratio %.2f (goal <= 2)\n",
      kRoundTrips, list / kRoundTrips, no_op / kRoundTrips, list / no_op);
  uvo::bench::print_bench_row({.id = "peers_list",
                               .figure = list / kRoundTrips,
                               .baseline = no_op / kRoundTrips,
                               .ratio = list / no_op,
                               .unit = "ms",
                               .ratio_unit = "x"});
  std::filesystem::remove_all(pattern);
  return 0;
}
