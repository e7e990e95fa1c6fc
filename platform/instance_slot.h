#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace selvane::platform {

// The process-wide instance of a replaceable service `T`: empty until the
// service makes its default or a test (or the host) installs its own.
template <class T>
std::unique_ptr<T>& instanceSlot() {
  static std::unique_ptr<T> slot;
  return slot;
}

// The instance of `T`, made as a `Default` the first time it is asked for.
template <class T, class Default = T>
T& instanceOrMake() {
  auto& slot = instanceSlot<T>();
  if (!slot) slot = std::make_unique<Default>();
  return *slot;
}

// Installs `next` as the instance of `T` and keeps the one it replaces alive
// for the rest of the process: work still under way may refer to it.
template <class T>
void replaceInstanceKeepingOld(std::unique_ptr<T> next) {
  static std::vector<std::unique_ptr<T>> retired;
  auto& slot = instanceSlot<T>();
  if (slot) retired.push_back(std::move(slot));
  slot = std::move(next);
}

}  // namespace selvane::platform
