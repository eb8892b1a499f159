// RelayError: the error of every relay request, one of seven kinds, each with a
// fixed display text. The relay commands show it behind a context label.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "pairing/pairing_error.h"

namespace uvo {

class RelayError {
 public:
  enum class Kind { Io, Pairing, Cbor, Relay, Protocol, EnvelopeTooLarge, Internal };

  // Io carries the operating system's text for the error.
  static RelayError io(std::string os_text) { return {Kind::Io, std::move(os_text), {}}; }
  static RelayError pairing(PairingError error);
  static RelayError cbor(std::string text) { return {Kind::Cbor, std::move(text), {}}; }
  static RelayError relay(std::string code, std::string msg) {
    return {Kind::Relay, std::move(code), std::move(msg)};
  }
  static RelayError protocol(std::string text) { return {Kind::Protocol, std::move(text), {}}; }
  static RelayError envelope_too_large(std::uint64_t size, std::uint64_t max);
  static RelayError internal(std::string text) { return {Kind::Internal, std::move(text), {}}; }

  Kind kind() const { return kind_; }
  // The carried text; for Relay the code, for Pairing the PairingError's display.
  const std::string& text() const { return text_; }
  // The msg of a Relay error.
  const std::string& msg() const { return msg_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t max() const { return max_; }
  // The wrapped error of a Pairing kind; meaningless for the others.
  const PairingError& pairing_error() const { return pairing_; }

  // "io: {}", "pairing: {}", "relay: {}: {}" and the like. The relay's code
  // and msg are quoted whole up to 256 characters each (shorten_quoted).
  std::string display() const;

  bool operator==(const RelayError&) const = default;

 private:
  RelayError(Kind kind, std::string text, std::string msg)
      : kind_(kind), text_(std::move(text)), msg_(std::move(msg)) {}

  Kind kind_;
  std::string text_;
  std::string msg_;
  std::uint64_t size_ = 0;
  std::uint64_t max_ = 0;
  PairingError pairing_ = PairingError::internal({});
};

template <class T>
using RelayResult = Result<T, RelayError>;

}  // namespace uvo
