// PairingError: the pairing library's error, one of ten kinds, each with a
// fixed display template. The relay client wraps it; the command layer shows
// its display text behind a context label of its own.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "base/result.h"

namespace uvo {

class PairingError {
 public:
  enum class Kind {
    MalformedInvite,
    InviteExpired,
    Handshake,
    Decrypt,
    TooLarge,
    Io,
    Cbor,
    Internal,
    // The keychain did not give what was asked: it refused, timed out or its
    // prompt was dismissed. Not a fault of this system, so its text shows as
    // the keychain gave it, behind its step ("keychain load: {}").
    Keychain,
    // A phrase that does not open what it locks, or what it locks was changed
    // since: the cipher cannot tell the two apart. The user's input, not a
    // fault of this system, so its text shows alone.
    WrongPhrase,
  };

  static PairingError malformed_invite(std::string text) {
    return {Kind::MalformedInvite, std::move(text)};
  }
  static PairingError invite_expired(std::string expires_at) {
    return {Kind::InviteExpired, std::move(expires_at)};
  }
  static PairingError handshake(std::string text) { return {Kind::Handshake, std::move(text)}; }
  static PairingError decrypt(std::string text) { return {Kind::Decrypt, std::move(text)}; }
  static PairingError too_large(std::uint64_t size, std::uint64_t max);
  // Io carries the operating system's text for the error.
  static PairingError io(std::string os_text) { return {Kind::Io, std::move(os_text)}; }
  static PairingError io(const std::error_code& code) { return io(code.message()); }
  static PairingError cbor(std::string text) { return {Kind::Cbor, std::move(text)}; }
  static PairingError internal(std::string text) { return {Kind::Internal, std::move(text)}; }
  static PairingError keychain(std::string text) { return {Kind::Keychain, std::move(text)}; }
  static PairingError wrong_phrase(std::string text) {
    return {Kind::WrongPhrase, std::move(text)};
  }

  Kind kind() const { return kind_; }
  // The carried text; empty for TooLarge, which carries size and max instead.
  const std::string& text() const { return text_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t max() const { return max_; }

  // "malformed invite: {}", "io: {}", "internal bug: {}" and the like.
  std::string display() const;

  bool operator==(const PairingError&) const = default;

 private:
  PairingError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::uint64_t size_ = 0;
  std::uint64_t max_ = 0;
};

template <class T>
using PairingResult = Result<T, PairingError>;

}  // namespace uvo
