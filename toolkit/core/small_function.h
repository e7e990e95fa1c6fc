#pragma once

// A copyable callable wrapper like std::function, whose callable is held in
// place when its captures fit in `Inline` bytes (std::function keeps in place
// only what fits in two pointers). The loop's tasks and the channels' reply
// callbacks carry a few shared pointers, a buffer and a callback: this keeps
// each of them off the heap.
//
// As std::function: calling an empty one throws std::bad_function_call; the
// callable is called as stored (a mutable lambda may change its captures);
// an empty std::function given to it makes an empty one.

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace selvane {

template <class Signature, std::size_t Inline>
class SmallFunction;

template <class R, class... Args, std::size_t Inline>
class SmallFunction<R(Args...), Inline> {
 public:
  SmallFunction() noexcept = default;
  SmallFunction(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)

  template <class F, class D = std::decay_t<F>>
    requires(!std::is_same_v<D, SmallFunction> && std::is_invocable_r_v<R, D&, Args...> &&
             std::is_copy_constructible_v<D>)
  SmallFunction(F&& f) {  // NOLINT(google-explicit-constructor): as std::function
    if constexpr (std::is_pointer_v<D> || std::is_member_pointer_v<D> ||
                  std::is_same_v<D, std::function<R(Args...)>>) {
      if (!f) return;
    }
    if constexpr (fitsInline<D>()) {
      ::new (static_cast<void*>(storage_)) D(std::forward<F>(f));
      ops_ = &inlineOps<D>;
    } else {
      ::new (static_cast<void*>(storage_)) D*(new D(std::forward<F>(f)));
      ops_ = &heapOps<D>;
    }
  }

  SmallFunction(const SmallFunction& other) {
    if (other.ops_) {
      other.ops_->copy(storage_, other.storage_);
      ops_ = other.ops_;
    }
  }
  SmallFunction(SmallFunction&& other) noexcept {
    if (other.ops_) {
      other.ops_->move(storage_, other.storage_);
      ops_ = std::exchange(other.ops_, nullptr);
    }
  }
  SmallFunction& operator=(const SmallFunction& other) {
    if (this != &other) *this = SmallFunction(other);
    return *this;
  }
  SmallFunction& operator=(SmallFunction&& other) noexcept {
    if (this != &other) {
      reset();
      if (other.ops_) {
        other.ops_->move(storage_, other.storage_);
        ops_ = std::exchange(other.ops_, nullptr);
      }
    }
    return *this;
  }
  SmallFunction& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  ~SmallFunction() { reset(); }

  explicit operator bool() const noexcept { return ops_ != nullptr; }

  R operator()(Args... args) const {
    if (!ops_) throw std::bad_function_call();
    return ops_->invoke(storage_, std::forward<Args>(args)...);
  }

 private:
  struct Ops {
    R (*invoke)(void* self, Args&&... args);
    void (*copy)(void* to, const void* from);
    void (*move)(void* to, void* from) noexcept;  // and ends `from`
    void (*destroy)(void* self) noexcept;
  };

  template <class D>
  static R call(D& f, Args&&... args) {
    if constexpr (std::is_void_v<R>) {
      std::invoke(f, std::forward<Args>(args)...);
    } else {
      return std::invoke(f, std::forward<Args>(args)...);
    }
  }

  template <class D>
  static constexpr bool fitsInline() {
    return sizeof(D) <= Inline && alignof(D) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible_v<D>;
  }

  template <class D>
  static constexpr Ops inlineOps{
      [](void* self, Args&&... args) -> R {
        return call(*static_cast<D*>(self), std::forward<Args>(args)...);
      },
      [](void* to, const void* from) { ::new (to) D(*static_cast<const D*>(from)); },
      [](void* to, void* from) noexcept {
        ::new (to) D(std::move(*static_cast<D*>(from)));
        static_cast<D*>(from)->~D();
      },
      [](void* self) noexcept { static_cast<D*>(self)->~D(); },
  };

  template <class D>
  static constexpr Ops heapOps{
      [](void* self, Args&&... args) -> R {
        return call(**static_cast<D**>(self), std::forward<Args>(args)...);
      },
      [](void* to, const void* from) { ::new (to) D*(new D(**static_cast<D* const*>(from))); },
      [](void* to, void* from) noexcept { ::new (to) D*(*static_cast<D**>(from)); },
      [](void* self) noexcept { delete *static_cast<D**>(self); },
  };

  void reset() noexcept {
    if (ops_) std::exchange(ops_, nullptr)->destroy(storage_);
  }

  alignas(std::max_align_t) mutable unsigned char storage_[Inline];
  const Ops* ops_ = nullptr;
};

}  // namespace selvane
