// Result<T, E>: a value or an error, never both. Every module of UVO returns its
// failures through it; no exception crosses a module boundary. E defaults to a
// plain text, for the layers whose errors are just their exact messages.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace uvo {

template <class E>
struct Failure {
  E error;
};

// Builds the error side of any Result: `return fail(PairingError::internal("..."));`
template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&>>>
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Failure<F> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

  // The error side alone, to pass a failure on under another value type.
  Failure<E> failure() const& { return Failure<E>{error()}; }
  Failure<E> failure() && { return Failure<E>{std::move(*this).error()}; }

 private:
  std::variant<T, E> state_;
};

struct Unit {};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Failure<F> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  void value() const {}

  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }
  Failure<E> failure() const& { return Failure<E>{error()}; }
  Failure<E> failure() && { return Failure<E>{std::move(*this).error()}; }

 private:
  std::variant<Unit, E> state_;
};

}  // namespace uvo
