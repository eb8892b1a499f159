// Runs tests/support/cbor2_peer.py with the system Python (which sees python3-cbor2)
// on a batch of requests and returns its answers, one per request.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace uvo::test {

inline std::vector<std::string> run_cbor2(const std::vector<std::string>& requests) {
  std::string dir = ::testing::TempDir();
  // ctest runs tests as parallel processes; each gets its own files.
  std::string stem = dir + "cbor2_" + std::to_string(::getpid());
  std::string in = stem + ".in";
  std::string out = stem + ".out";
  {
    std::ofstream file(in);
    for (const auto& r : requests)
      file << r << "\n";
  }
  std::string command = std::string(UVO_SYSTEM_PYTHON) + " " + UVO_TESTS_ROOT +
                        "/support/cbor2_peer.py < " + in + " > " + out;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream file(out);
  std::vector<std::string> answers;
  for (std::string line; std::getline(file, line);)
    answers.push_back(line);
  EXPECT_EQ(answers.size(), requests.size());
  answers.resize(requests.size());
  return answers;
}

}  // namespace uvo::test
