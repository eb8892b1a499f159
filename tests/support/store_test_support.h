// Helpers shared by the store tests: the stored files of tests/data/store,
// and the scratch folders and file helpers of test_files.h.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/test_files.h"

namespace uvo::test {

inline std::string fixture(const std::string& name) {
  return read_file(std::filesystem::path(UVO_TEST_DATA_DIR) / "store" / name);
}

}  // namespace uvo::test
