// A keychain held in memory, for tests and for runs without a desktop
// session. It can be told to fail its next load or store with a given text,
// and counts the calls it answers. Safe to share between threads.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "pairing/keychain.h"

namespace uvo {

class MemoryKeychain final : public Keychain {
 public:
  MemoryKeychain() = default;
  ~MemoryKeychain() override;

  Result<std::optional<Bytes>> load_item() override;
  Result<void> store_item(const Key32& secret) override;

  // The next load or store fails with `text` and changes nothing.
  void fail_next_load(std::string text);
  void fail_next_store(std::string text);
  // Puts any bytes in the item, for example a secret of the wrong length.
  void set_item(Bytes bytes);

  std::optional<Bytes> item() const;
  int loads() const;
  int stores() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Bytes> item_;
  std::optional<std::string> load_failure_;
  std::optional<std::string> store_failure_;
  int loads_ = 0;
  int stores_ = 0;
};

}  // namespace uvo
