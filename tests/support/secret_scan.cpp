// The last step of a test run: searches every file the tests left behind,
// their data folders and their logs, for the device secrets they recorded
// (secret_ledger.h), raw and as hex, base64 and base64url, with and without
// padding. A backup holds its secret encrypted and is not found.
//   secret_scan LEDGER_FOLDER PATH...
// Prints each finding by file, secret number and encoding, never the secret,
// and exits with 1 when there is one.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/hex.h"

namespace {

namespace fs = std::filesystem;

struct Pattern {
  std::string bytes;
  std::size_t secret;
  const char* encoding;
};

std::set<std::string> recorded_secrets(const fs::path& ledger) {
  std::set<std::string> secrets;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(ledger, error)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      std::string raw(32, '\0');
      if (uvo::hex_to_bytes(line, std::span(reinterpret_cast<std::uint8_t*>(raw.data()), 32)))
        secrets.insert(raw);
    }
  }
  return secrets;
}

std::string base64(const std::string& raw, int variant) {
  std::string out(sodium_base64_encoded_len(raw.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                    raw.size(), variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::vector<Pattern> patterns_of(const std::set<std::string>& secrets) {
  std::vector<Pattern> patterns;
  std::size_t number = 0;
  for (const std::string& raw : secrets) {
    ++number;
    std::string hex = uvo::to_hex(raw);
    std::string upper = hex;
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    patterns.push_back({raw, number, "raw bytes"});
    patterns.push_back({hex, number, "hex"});
    patterns.push_back({upper, number, "upper-case hex"});
    patterns.push_back({base64(raw, sodium_base64_VARIANT_ORIGINAL), number, "base64"});
    patterns.push_back(
        {base64(raw, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), number, "unpadded base64"});
    patterns.push_back({base64(raw, sodium_base64_VARIANT_URLSAFE), number, "padded base64url"});
    patterns.push_back(
        {base64(raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING), number, "base64url"});
  }
  return patterns;
}

// Finds the patterns in a text: a table of their first two bytes rejects
// most places at once, their first eight bytes pick the candidates.
class Finder {
 public:
  explicit Finder(std::vector<Pattern> patterns) : patterns_(std::move(patterns)) {
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
      const std::string& bytes = patterns_[i].bytes;
      first_two_[lead(bytes.data())] = true;
      by_start_[start(bytes.data())].push_back(i);
      longest_ = std::max(longest_, bytes.size());
    }
  }
  std::size_t longest() const { return longest_; }

  // Each finding in `text`: the pattern and its offset.
  template <class Found>
  void search(std::string_view text, Found found) const {
    for (std::size_t at = 0; at + 8 <= text.size(); ++at) {
      if (!first_two_[lead(text.data() + at)])
        continue;
      auto candidates = by_start_.find(start(text.data() + at));
      if (candidates == by_start_.end())
        continue;
      for (std::size_t i : candidates->second)
        if (text.substr(at, patterns_[i].bytes.size()) == patterns_[i].bytes)
          found(patterns_[i], at);
    }
  }

 private:
  static std::uint16_t lead(const char* at) {
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
  }
  static std::uint64_t start(const char* at) {
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
  }

  std::vector<Pattern> patterns_;
  std::vector<bool> first_two_ = std::vector<bool>(65536);
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_start_;
  std::size_t longest_ = 0;
};

struct Totals {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
  std::size_t findings = 0;
};

// Reads the file's data in pieces that overlap by less than a pattern, and
// skips its holes: a sparse file of a gigabyte costs nothing.
void search_file(const fs::path& path, const Finder& finder, Totals& totals) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return;
  ++totals.files;
  constexpr std::size_t kPiece = 8 << 20;
  std::string buffer(kPiece + finder.longest(), '\0');
  off_t end = ::lseek(fd, 0, SEEK_END);
  for (off_t data = ::lseek(fd, 0, SEEK_DATA); data >= 0 && data < end;) {
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    for (off_t at = data; at < hole;) {
      std::size_t want = static_cast<std::size_t>(std::min<off_t>(hole - at, buffer.size()));
      ssize_t got = ::pread(fd, buffer.data(), want, at);
      if (got <= 0)
        break;
      totals.bytes += static_cast<std::uintmax_t>(got);
      finder.search(std::string_view(buffer.data(), static_cast<std::size_t>(got)),
                    [&](const Pattern& pattern, std::size_t offset) {
                      ++totals.findings;
                      std::printf("%s: device secret %zu as %s at byte %jd\n", path.c_str(),
                                  pattern.secret, pattern.encoding,
                                  static_cast<std::intmax_t>(at + static_cast<off_t>(offset)));
                    });
      if (at + got >= hole)
        break;
      at += got - static_cast<off_t>(finder.longest() - 1);
    }
    data = ::lseek(fd, hole, SEEK_DATA);
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: secret_scan LEDGER_FOLDER PATH...\n");
    return 2;
  }
  if (sodium_init() < 0)
    return 2;
  const fs::path ledger = fs::weakly_canonical(argv[1]);
  std::set<std::string> secrets = recorded_secrets(ledger);
  if (secrets.empty()) {
    std::printf("no device secrets recorded in %s\n", ledger.c_str());
    return 0;
  }
  Finder finder(patterns_of(secrets));
  Totals totals;
  for (int i = 2; i < argc; ++i) {
    std::error_code error;
    if (fs::is_regular_file(fs::symlink_status(argv[i], error))) {
      search_file(argv[i], finder, totals);
      continue;
    }
    auto options = fs::directory_options::skip_permission_denied;
    for (auto it = fs::recursive_directory_iterator(argv[i], options, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      // Links are not followed: what they lead to is searched where it lies.
      fs::file_status status = it->symlink_status(error);
      if (error) {
        error.clear();
        continue;
      }
      if (fs::is_directory(status) && fs::weakly_canonical(it->path(), error) == ledger)
        it.disable_recursion_pending();
      else if (fs::is_regular_file(status))
        search_file(it->path(), finder, totals);
    }
  }
  std::printf("%zu device secrets searched for in %zu files (%ju bytes): %zu found\n",
              secrets.size(), totals.files, totals.bytes, totals.findings);
  return totals.findings == 0 ? 0 : 1;
}
