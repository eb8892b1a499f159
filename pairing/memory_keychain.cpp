/*
 * Keeps keychain items in a map guarded by one mutex, with at most one waiting fault for each kind
 * of call, which the next matching call consumes. Each public call locks, counts itself, takes the
 * fault if it applies, and then does its work, skips it, or does it and still fails. Stored bytes
 * are zeroed with libsodium before they are replaced, removed, or the keychain is destroyed.
 * store_may_land_ records, per item, whether the latest store failed after writing.
 */
#include "pairing/memory_keychain.h"

#include <sodium.h>

#include <utility>

namespace uvo {

namespace {

void wipe(Bytes& bytes) {
  sodium_memzero(bytes.data(), bytes.size());
}

}  // namespace

MemoryKeychain::~MemoryKeychain() {
  // No lock here: destruction is assumed to follow every other call.
  for (auto& [item, bytes] : items_)
    wipe(bytes);
}

std::optional<MemoryKeychain::Fault> MemoryKeychain::take_fault(std::optional<Fault>& waiting,
                                                                KeychainItem item) {
  // A fault limited to another item stays waiting. For example, a fault limited to Identity does
  // not touch a load of a different item and is still there for the next Identity load.
  if (!waiting || (waiting->only && *waiting->only != item))
    return std::nullopt;
  // Clears the slot as it returns the fault, so each fault answers one call only.
  return std::exchange(waiting, std::nullopt);
}

void MemoryKeychain::put(KeychainItem item, std::optional<Bytes> bytes) {
  if (auto found = items_.find(item); found != items_.end()) {
    // Zeroed before erasing, so a replaced or removed secret does not linger in freed memory.
    wipe(found->second);
    items_.erase(found);
  }
  if (bytes)
    items_.emplace(item, std::move(*bytes));
}

Result<std::optional<Bytes>> MemoryKeychain::load_item(KeychainItem item, KeychainDeadline) {
  std::lock_guard lock(mutex_);
  // Counted even when a fault answers the call.
  ++loads_;
  if (auto fault = take_fault(load_fault_, item))
    return fail(std::move(fault->text));
  auto found = items_.find(item);
  if (found == items_.end())
    return std::optional<Bytes>();
  // Returns a copy; the map keeps its own bytes.
  return std::optional<Bytes>(found->second);
}

Result<void> MemoryKeychain::store_item(KeychainItem item, const Key32& secret, KeychainDeadline) {
  std::lock_guard lock(mutex_);
  ++stores_;
  auto fault = take_fault(store_fault_, item);
  // The secret is written when there is no fault, or when the fault is DoneAnyway.
  if (!fault || fault->outcome == Outcome::DoneAnyway)
    put(item, Bytes(secret.begin(), secret.end()));
  // A later store's answer means that the one before it is done.
  store_may_land_[item] = fault && fault->outcome == Outcome::DoneAnyway;
  if (!fault)
    return {};
  return fail(std::move(fault->text));
}

bool MemoryKeychain::store_may_land(KeychainItem item) const {
  std::lock_guard lock(mutex_);
  auto found = store_may_land_.find(item);
  return found != store_may_land_.end() && found->second;
}

Result<void> MemoryKeychain::remove_item(KeychainItem item, KeychainDeadline) {
  std::lock_guard lock(mutex_);
  ++removes_;
  auto fault = take_fault(remove_fault_, item);
  // As in store_item, the item stays in place for an Unchanged fault.
  if (!fault || fault->outcome == Outcome::DoneAnyway)
    put(item, std::nullopt);
  if (fault)
    return fail(std::move(fault->text));
  return {};
}

void MemoryKeychain::fail_next_load(Fault fault) {
  std::lock_guard lock(mutex_);
  load_fault_ = std::move(fault);
}

void MemoryKeychain::fail_next_store(Fault fault) {
  std::lock_guard lock(mutex_);
  store_fault_ = std::move(fault);
}

void MemoryKeychain::fail_next_remove(Fault fault) {
  std::lock_guard lock(mutex_);
  remove_fault_ = std::move(fault);
}

void MemoryKeychain::set_item(Bytes bytes, KeychainItem item) {
  std::lock_guard lock(mutex_);
  put(item, std::move(bytes));
}

std::optional<Bytes> MemoryKeychain::item(KeychainItem item) const {
  std::lock_guard lock(mutex_);
  auto found = items_.find(item);
  if (found == items_.end())
    return std::nullopt;
  return found->second;
}

int MemoryKeychain::loads() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

int MemoryKeychain::stores() const {
  std::lock_guard lock(mutex_);
  return stores_;
}

int MemoryKeychain::removes() const {
  std::lock_guard lock(mutex_);
  return removes_;
}

}  // namespace uvo
