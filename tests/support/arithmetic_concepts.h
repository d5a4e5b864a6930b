#pragma once
// Whether two types add or subtract, for static_asserts on what the time types allow.

namespace vornic::testsupport {

template <typename A, typename B>
concept Addable = requires(A a, B b) {
  a + b;
};
template <typename A, typename B>
concept Subtractable = requires(A a, B b) {
  a - b;
};

} // namespace vornic::testsupport
