// Result<T, E>: a value or an error, never both. Every module of UVO returns its
// failures through it; no exception crosses a module boundary. E defaults to a
// plain text, for the layers whose errors are just their exact messages.
#pragma once

#include <cstddef>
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

struct Unit {};

namespace detail {

// What every Result holds and answers: a state that is the value side V or the
// error E, and the error side.
template <class V, class E>
class ResultState {
 public:
  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

  // The error side alone, to pass a failure on under another value type.
  Failure<E> failure() const& { return Failure<E>{error()}; }
  Failure<E> failure() && { return Failure<E>{std::move(*this).error()}; }

 protected:
  ResultState() = default;
  template <std::size_t I, class A>
  ResultState(std::in_place_index_t<I> side, A&& argument)
      : state_(side, std::forward<A>(argument)) {}

  std::variant<V, E> state_;
};

}  // namespace detail

template <class T, class E = std::string>
class [[nodiscard]] Result : public detail::ResultState<T, E> {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&>>>
  Result(U&& value) : detail::ResultState<T, E>(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Failure<F> failure)
      : detail::ResultState<T, E>(std::in_place_index<1>, std::move(failure.error)) {}

  T& value() & { return std::get<0>(this->state_); }
  const T& value() const& { return std::get<0>(this->state_); }
  T&& value() && { return std::get<0>(std::move(this->state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
};

template <class E>
class [[nodiscard]] Result<void, E> : public detail::ResultState<Unit, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Failure<F> failure)
      : detail::ResultState<Unit, E>(std::in_place_index<1>, std::move(failure.error)) {}

  void value() const {}
};

}  // namespace uvo
