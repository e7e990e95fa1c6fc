#pragma once

// When a new value counts as a change worth telling listeners about.
//
// Values are compared with == where the type (deeply) has one; a type without
// == counts as changed on every assignment. The standard containers declare ==
// for any element type, so their element types are checked here too, or a
// provider of a list of records without == would not compile.

#include <concepts>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace selvane::state::detail {

template <class T>
struct ComparableTrait : std::bool_constant<std::equality_comparable<T>> {};

template <class T>
struct ComparableTrait<std::optional<T>> : ComparableTrait<T> {};
template <class T, class A>
struct ComparableTrait<std::vector<T, A>> : ComparableTrait<T> {};
template <class T, class A>
struct ComparableTrait<std::deque<T, A>> : ComparableTrait<T> {};
template <class T, class A>
struct ComparableTrait<std::list<T, A>> : ComparableTrait<T> {};
template <class K, class C, class A>
struct ComparableTrait<std::set<K, C, A>> : ComparableTrait<K> {};
template <class K, class H, class E, class A>
struct ComparableTrait<std::unordered_set<K, H, E, A>> : ComparableTrait<K> {};
template <class K, class V, class C, class A>
struct ComparableTrait<std::map<K, V, C, A>>
    : std::bool_constant<ComparableTrait<K>::value && ComparableTrait<V>::value> {};
template <class K, class V, class H, class E, class A>
struct ComparableTrait<std::unordered_map<K, V, H, E, A>>
    : std::bool_constant<ComparableTrait<K>::value && ComparableTrait<V>::value> {};
template <class A, class B>
struct ComparableTrait<std::pair<A, B>> : std::bool_constant<ComparableTrait<A>::value && ComparableTrait<B>::value> {};

template <class T>
concept Comparable = ComparableTrait<T>::value;

template <class T>
struct ChangeRule {
  static bool changed(const T& previous, const T& next) {
    if constexpr (Comparable<T>) {
      return !(previous == next);
    } else {
      return true;
    }
  }
};

template <class T>
bool valueChanged(const T& previous, const T& next) {
  return ChangeRule<T>::changed(previous, next);
}

}  // namespace selvane::state::detail
