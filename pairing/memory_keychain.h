// A keychain held in memory, for tests and for runs without a desktop
// session. It can be told to fail its next load, store or removal with a
// given text, and counts the calls it answers. Safe to share between threads.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "pairing/keychain.h"

namespace uvo {

class MemoryKeychain final : public Keychain {
 public:
  MemoryKeychain() = default;
  ~MemoryKeychain() override;

  Result<std::optional<Bytes>> load_item(KeychainItem item, KeychainDeadline deadline) override;
  Result<void> store_item(KeychainItem item, const Key32& secret,
                          KeychainDeadline deadline) override;
  Result<void> remove_item(KeychainItem item, KeychainDeadline deadline) override;
  bool store_may_land(KeychainItem item) const override;

  // What a next call does instead of its work: fail with `text`, changing
  // nothing, or, with Outcome::DoneAnyway, do its work and still fail, as a
  // call that timed out and was carried out afterwards; a store so failed
  // counts as one that may land (store_may_land) until the next store of its
  // item. Given an item, only a call on that item is affected.
  enum class Outcome { Unchanged, DoneAnyway };
  struct Fault {
    std::string text;
    std::optional<KeychainItem> only = std::nullopt;
    Outcome outcome = Outcome::Unchanged;
  };
  void fail_next_load(Fault fault);
  void fail_next_store(Fault fault);
  void fail_next_remove(Fault fault);
  void fail_next_load(std::string text) { fail_next_load(Fault{std::move(text)}); }
  void fail_next_store(std::string text) { fail_next_store(Fault{std::move(text)}); }

  // Puts any bytes in the item, for example a secret of the wrong length.
  void set_item(Bytes bytes, KeychainItem item = KeychainItem::Identity);

  std::optional<Bytes> item(KeychainItem item = KeychainItem::Identity) const;
  int loads() const;
  int stores() const;
  int removes() const;

 private:
  // The fault waiting for a call on `item`, taken; nothing when there is none.
  static std::optional<Fault> take_fault(std::optional<Fault>& waiting, KeychainItem item);
  void put(KeychainItem item, std::optional<Bytes> bytes);

  mutable std::mutex mutex_;
  std::map<KeychainItem, Bytes> items_;
  std::optional<Fault> load_fault_;
  std::optional<Fault> store_fault_;
  std::optional<Fault> remove_fault_;
  std::map<KeychainItem, bool> store_may_land_;
  int loads_ = 0;
  int stores_ = 0;
  int removes_ = 0;
};

}  // namespace uvo
