// Tables of request and answer lines run through uvo-cmd, the real command
// layer without a window. A table (tests/data/cmd/*.table) holds:
//   > request line            < expected answer line     ~ answer as a regex
//   # flags: ...              extra runner flags
//   # copy: NAME FIXTURE      a fixture placed in the data directory first
//   # unchanged: NAME         that copy must be byte for byte the same after
//   # content: PATH TEXT      the file must hold exactly TEXT after
// {data} and {files} stand for the data directory and a scratch folder.
// Each request is sent once the answer before it has come, so that a table
// reads as a session; event lines are not part of the comparison.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "pairing/peer_store.h"
#include "tests/app/command_fixture.h"
#include "tests/app/runner_process.h"

namespace uvo::testing {
namespace {

// Table files and their fixtures share this folder.
const std::filesystem::path kTables = std::filesystem::path(UVO_TEST_DATA_DIR) / "cmd";
const std::string kRunner = std::string(UVO_BINARY_DIR) + "/uvo-cmd";

// One answer line, compared whole, or as a regex when `regex` is set.
struct Expected {
  bool regex;
  std::string text;
};

// A parsed table. Requests and answers are matched by position, so the i-th answer belongs to the
// i-th request.
struct Table {
  std::string flags;
  std::vector<std::pair<std::string, std::string>> copies;
  std::vector<std::string> unchanged;
  std::vector<std::pair<std::string, std::string>> contents;
  std::vector<std::string> requests;
  std::vector<Expected> answers;
};

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

Table read_table(const std::filesystem::path& path, const std::string& data,
                 const std::string& files) {
  Table table;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) {
    // Placeholders are filled in before a line is classed, so they work in directives as well as
    // in requests and answers.
    line = replace_all(replace_all(line, "{data}", data), "{files}", files);
    auto directive = [&](const std::string& name) -> std::optional<std::string> {
      std::string prefix = "# " + name + ": ";
      // A directive needs the exact "# name: " prefix. Any other line starting with "#", and blank
      // lines, fall through every branch and are skipped.
      if (line.rfind(prefix, 0) != 0)
        return std::nullopt;
      return line.substr(prefix.size());
    };
    // Splits at the first space, so the second part may hold spaces. With no space, npos + 1 wraps
    // to 0 and both parts are the whole text.
    auto pair_of = [](const std::string& text) {
      auto space = text.find(' ');
      return std::pair{text.substr(0, space), text.substr(space + 1)};
    };
    // Flags keep a leading space so they can be appended after the --data-dir words.
    if (auto flags = directive("flags"))
      table.flags += " " + *flags;
    else if (auto copy = directive("copy"))
      table.copies.push_back(pair_of(*copy));
    else if (auto name = directive("unchanged"))
      table.unchanged.push_back(*name);
    else if (auto content = directive("content"))
      table.contents.push_back(pair_of(*content));
    else if (line.rfind("> ", 0) == 0)
      table.requests.push_back(line.substr(2));
    else if (line.rfind("< ", 0) == 0 || line.rfind("~ ", 0) == 0)
      table.answers.push_back({line[0] == '~', line.substr(2)});
  }
  return table;
}

struct RunResult {
  int status;
  std::vector<std::string> lines;
  std::string errors;
};

// Writes all requests to a file and runs the runner through the shell with stdin, stdout and
// stderr redirected. The runner gets every line at once and then end of input. The status is the
// exit code, or -1 when system's status shows no normal exit.
RunResult run_runner(const std::string& flags, const std::vector<std::string>& requests,
                     const std::filesystem::path& scratch) {
  std::string input;
  for (const auto& request : requests)
    input += request + "\n";
  write_file(scratch / "in.jsonl", input);
  std::string command = kRunner + " --keychain memory" + flags + " < " +
                        (scratch / "in.jsonl").string() + " > " + (scratch / "out.jsonl").string() +
                        " 2> " + (scratch / "err.txt").string();
  int status = std::system(command.c_str());
  RunResult result{
      WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}, read_file(scratch / "err.txt")};
  std::istringstream out(read_file(scratch / "out.jsonl"));
  for (std::string line; std::getline(out, line);)
    result.lines.push_back(line);
  return result;
}

class RunnerTable : public ::testing::TestWithParam<std::string> {};

// Runs the requests one after the other: each waits for the answer before it.
RunResult run_in_turn(const std::string& flags, const std::vector<std::string>& requests,
                      const std::filesystem::path& scratch) {
  // Flags are split on whitespace into separate arguments, since no shell runs here.
  std::vector<std::string> args{"--keychain", "memory"};
  std::istringstream words(flags);
  for (std::string word; words >> word;)
    args.push_back(word);
  RunnerProcess runner(kRunner, args, (scratch / "err.txt").string());
  RunResult result{-1, {}, {}};
  // Lines beginning with {"event": are skipped, so events never count as answers. Nothing comes
  // back at end of output or after the deadline.
  auto next_answer = [&]() -> std::optional<std::string> {
    for (;;) {
      auto line = runner.next_line();
      if (!line || line->rfind("{\"event\":", 0) != 0)
        return line;
    }
  };
  for (const auto& request : requests) {
    runner.send(request);
    auto line = next_answer();
    // Without an answer the remaining requests are not sent, and the count check later fails.
    if (!line)
      break;
    result.lines.push_back(*line);
  }
  // Closing stdin ends the input. Whatever the runner still prints is collected too, so an extra
  // answer fails the count check.
  runner.close_stdin();
  while (auto extra = next_answer())
    result.lines.push_back(*extra);
  // wait gives -1 for a signal or a time-out, which fails the status check.
  result.status = runner.wait();
  result.errors = read_file(scratch / "err.txt");
  return result;
}

TEST_P(RunnerTable, AnswersAsWritten) {
  ScratchFolder data;
  ScratchFolder files;
  ScratchFolder scratch;
  Table table = read_table(kTables / GetParam(), data.path().string(), files.path().string());
  // Fixtures are copied into the data folder before the runner starts.
  for (const auto& [name, fixture] : table.copies)
    std::filesystem::copy_file(kTables / fixture, data.path() / name);

  RunResult run = run_in_turn(" --data-dir " + data.path().string() + table.flags, table.requests,
                              scratch.path());
  ASSERT_EQ(run.status, 0) << run.errors;
  ASSERT_EQ(run.lines.size(), table.answers.size()) << run.errors;
  for (std::size_t i = 0; i < run.lines.size(); ++i) {
    const Expected& expected = table.answers[i];
    // regex_match needs the whole line to match, not just part of it.
    if (expected.regex)
      EXPECT_TRUE(std::regex_match(run.lines[i], std::regex(expected.text)))
          << table.requests[i] << "\n  gave " << run.lines[i];
    else
      EXPECT_EQ(run.lines[i], expected.text) << table.requests[i];
  }
  // An unchanged name must also be a copied one; its file is compared with the fixture it came
  // from.
  for (const auto& name : table.unchanged) {
    auto fixture = std::find_if(table.copies.begin(), table.copies.end(),
                                [&](const auto& copy) { return copy.first == name; });
    ASSERT_NE(fixture, table.copies.end());
    EXPECT_EQ(read_file(data.path() / name), read_file(kTables / fixture->second)) << name;
  }
  for (const auto& [path, text] : table.contents)
    EXPECT_EQ(read_file(path), text) << path;
  // Whatever the runner wrote, no store holds the identity secret.
  if (std::filesystem::exists(data.path() / "peers.json")) {
    auto store = read_peer_store(read_file(data.path() / "peers.json"));
    ASSERT_TRUE(store.ok());
    // If the store has an own identity, its secret field must be empty.
    if (store->own_identity) {
      EXPECT_EQ(store->own_identity->secret, "");
    }
  }
}

// Every .table file in the folder, sorted so the test order is stable.
std::vector<std::string> table_names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kTables))
    if (entry.path().extension() == ".table")
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(Tables, RunnerTable, ::testing::ValuesIn(table_names()),
                         [](const auto& info) {
                           // The test name is the file name up to its first dot with '-' turned to
                           // '_', since gtest parameter names allow only letters, digits and
                           // underscores.
                           std::string name = info.param.substr(0, info.param.find('.'));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(Runner, DamagedStoreEndsStartUpAndStaysAsItWas) {
  ScratchFolder data;
  ScratchFolder scratch;
  std::filesystem::copy_file(kTables / "broken_peers.json", data.path() / "peers.json");
  RunResult run = run_runner(" --data-dir " + data.path().string(),
                             {R"({"cmd":"pairing_own_public_hex"})"}, scratch.path());
  // A store that fails to decode stops start-up with status 1 before any answer, and the file is
  // left byte for byte as it was.
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.lines.empty());
  EXPECT_NE(run.errors.find("start-up failed: peer store init: internal bug: store decode: "),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(read_file(data.path() / "peers.json"), read_file(kTables / "broken_peers.json"));
}

// A second runner on a folder in use is refused, as a second app would be;
// the folder is made private, and free again once the first runner ends.
TEST(Runner, SecondCopyOnOneFolderIsRefused) {
  ScratchFolder root;
  ScratchFolder scratch;
  // The data folder and its parent do not exist yet. The runner makes them, and the test later
  // expects the folder to be owner-only.
  const auto data = root.path() / "new" / "data";
  const std::string flags = " --data-dir " + data.string();
  const std::string request = R"({"cmd":"is_sealed_cmd","args":{"jsonStr":"[]"}})";
  const std::string answer = R"({"ok":true,"value":false})";
  RunnerProcess first(kRunner, {"--keychain", "memory", "--data-dir", data.string()},
                      (scratch.path() / "first.txt").string());
  first.send(request);
  // An answer shows that the first runner has started and holds the folder before the second is
  // tried.
  ASSERT_EQ(first.next_line(), answer);

  // The second copy, started through the shell, must exit with 1, print nothing and explain why on
  // stderr.
  RunResult second = run_runner(flags, {request}, scratch.path());
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(second.lines.empty());
  EXPECT_EQ(second.errors, "uvo-cmd: UVO is already running with the data folder " + data.string() +
                               ". Close it before starting another copy.\n");
  // The refusal leaves the first runner working.
  first.send(request);
  EXPECT_EQ(first.next_line(), answer);
  EXPECT_EQ(std::filesystem::status(data).permissions(), std::filesystem::perms::owner_all);

  // Closing stdin lets the first runner end normally; after that, a new runner on the same folder
  // answers.
  first.close_stdin();
  EXPECT_EQ(first.wait(), 0);
  RunResult later = run_runner(flags, {request}, scratch.path());
  EXPECT_EQ(later.status, 0) << later.errors;
  EXPECT_EQ(later.lines, std::vector<std::string>{answer});
}

TEST(Runner, HelpListsTheFlags) {
  ScratchFolder scratch;
  // Runs only --help, with no requests; each flag is looked for anywhere in the output.
  RunResult run = run_runner(" --help", {}, scratch.path());
  EXPECT_EQ(run.status, 0);
  std::string text;
  for (const auto& line : run.lines)
    text += line + "\n";
  for (const char* flag : {"--data-dir", "--keychain", "--pick", "--save-to", "--probe-target",
                           "--relay-host", "--relay-port", "--relay-key-hex"})
    EXPECT_NE(text.find(flag), std::string::npos) << flag;
}

TEST(Runner, RequestsSentAtOnceAnswerInRequestOrder) {
  ScratchFolder data;
  ScratchFolder scratch;
  std::vector<std::string> requests;
  // Forty requests alternate between a JSON array and an object with the seal schema. All of them
  // go in one write, so the answers must come back in request order: even lines false, odd lines
  // true.
  for (int i = 0; i < 40; ++i)
    requests.push_back(
        i % 2 ? R"({"cmd":"is_sealed_cmd","args":{"jsonStr":"{\"schema\":\"UVO-SEAL-V1\"}"}})"
              : R"({"cmd":"is_sealed_cmd","args":{"jsonStr":"[]"}})");
  RunResult run = run_runner(" --data-dir " + data.path().string(), requests, scratch.path());
  ASSERT_EQ(run.lines.size(), 40u);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(run.lines[i], i % 2 ? R"({"ok":true,"value":true})" : R"({"ok":true,"value":false})");
}

}  // namespace
}  // namespace uvo::testing
