#include "pairing/memory_keychain.h"

#include <sodium.h>

#include <utility>

namespace uvo {

MemoryKeychain::~MemoryKeychain() {
  if (item_)
    sodium_memzero(item_->data(), item_->size());
}

Result<std::optional<Bytes>> MemoryKeychain::load_item() {
  std::lock_guard lock(mutex_);
  ++loads_;
  if (auto text = std::exchange(load_failure_, std::nullopt))
    return fail(std::move(*text));
  return item_;
}

Result<void> MemoryKeychain::store_item(const Key32& secret) {
  std::lock_guard lock(mutex_);
  ++stores_;
  if (auto text = std::exchange(store_failure_, std::nullopt))
    return fail(std::move(*text));
  if (item_)
    sodium_memzero(item_->data(), item_->size());
  item_ = Bytes(secret.begin(), secret.end());
  return {};
}

void MemoryKeychain::fail_next_load(std::string text) {
  std::lock_guard lock(mutex_);
  load_failure_ = std::move(text);
}

void MemoryKeychain::fail_next_store(std::string text) {
  std::lock_guard lock(mutex_);
  store_failure_ = std::move(text);
}

void MemoryKeychain::set_item(Bytes bytes) {
  std::lock_guard lock(mutex_);
  item_ = std::move(bytes);
}

std::optional<Bytes> MemoryKeychain::item() const {
  std::lock_guard lock(mutex_);
  return item_;
}

int MemoryKeychain::loads() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

int MemoryKeychain::stores() const {
  std::lock_guard lock(mutex_);
  return stores_;
}

}  // namespace uvo
