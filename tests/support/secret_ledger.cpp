/*
 * Appends each device secret that a keychain stores successfully to a per-process ledger as one
 * hex line, only when UVO_TEST_OUTPUTS is set and non-empty, and wraps a keychain so that its
 * stores are recorded.
 */
#include "tests/support/secret_ledger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/hex.h"

namespace uvo::test {

void record_device_secret(const Key32& secret) {
  const char* outputs = std::getenv("UVO_TEST_OUTPUTS");
  if (outputs == nullptr || *outputs == '\0')
    return;
  const std::filesystem::path folder = std::filesystem::path(outputs) / "ledger";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // The file is named by process id, so that concurrent test processes never share a ledger file.
  const std::string path = (folder / (std::to_string(::getpid()) + ".txt")).string();
  const std::string line = to_hex(secret) + "\n";
  // One write of a short line: processes of one run never mix their lines.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

RecordingKeychain::RecordingKeychain(std::unique_ptr<Keychain> inner)
    : owned_(std::move(inner)), inner_(*owned_) {
  // When the inner keychain's prompt-free view is a separate object, a non-owning recorder wraps
  // it, so that stores made without prompts are recorded as well; otherwise without_prompts
  // returns this recorder.
  Keychain& quiet = inner_.without_prompts();
  if (&quiet != &inner_)
    quiet_.reset(new RecordingKeychain(quiet));
}

Result<void> RecordingKeychain::store_item(KeychainItem item, const Key32& secret,
                                           KeychainDeadline deadline) {
  auto stored = inner_.store_item(item, secret, deadline);
  if (stored)
    record_device_secret(secret);
  return stored;
}

}  // namespace uvo::test
