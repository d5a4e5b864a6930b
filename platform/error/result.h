#pragma once
// The platform layer's one way of saying that something failed: a Result holds either the value
// or an Error whose message is the text callers show or pass on unchanged. Success tests true,
// so every operation reads the same way: `if (auto x = f()) use(*x); else report(x.error())`.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vornic::error {

struct Error {
  std::string message;

  bool operator==(const Error &) const = default;
};

// E is Error, or an error type that adds what its callers branch on (it must have `message`).
template <class T, class E = Error> class [[nodiscard]] Result {
public:
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  // Anything the value can be made from, so `return std::nullopt;` or `return list;` work. The
  // constraint keeps Result itself out, which the lint's check does not read.
  // NOLINTBEGIN(bugprone-forwarding-reference-overload)
  template <class U = T>
  requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
           !std::is_same_v<std::remove_cvref_t<U>, E>) Result(U &&value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  // NOLINTEND(bugprone-forwarding-reference-overload)

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only on success.
  T &operator*() & { return std::get<0>(state_); }
  const T &operator*() const & { return std::get<0>(state_); }
  T &&operator*() && { return std::get<0>(std::move(state_)); }
  T *operator->() { return &std::get<0>(state_); }
  const T *operator->() const { return &std::get<0>(state_); }

  // Only on failure.
  const E &error() const & { return std::get<1>(state_); }
  E &&error() && { return std::get<1>(std::move(state_)); }

private:
  std::variant<T, E> state_;
};

// An operation that gives nothing back but may fail.
template <class E> class [[nodiscard]] Result<void, E> {
public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Only on failure.
  const E &error() const & { return *error_; }
  E &&error() && { return std::move(*error_); }

private:
  std::optional<E> error_;
};

} // namespace vornic::error
