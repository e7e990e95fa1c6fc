/*
 * Plays a secure store from a map in memory. read(), write() and remove() take the same path:
 * record the call, ask failure() whether it must fail, touch values_ only if not, and let answer()
 * settle the future. The outcome is fixed when the call is made; latency_ delays only its
 * delivery.
 */
#include "platform/storage/fake_secure_store.h"

#include <algorithm>

#include "toolkit/async/timer.h"

namespace selvane::platform {

std::optional<std::string> FakeSecureStore::failure(Operation operation) {
  // Returns before the queue is looked at, so failures queued with failNext() are still due once
  // this one is lifted.
  if (failAll_) return failAll_;
  // The oldest entry for this operation is taken, wherever it stands. With write "a", read "b",
  // write "c" queued, a read takes "b" and leaves both writes in order.
  auto it = std::find_if(failNext_.begin(), failNext_.end(), [&](const auto& f) { return f.first == operation; });
  if (it == failNext_.end()) return std::nullopt;
  std::string message = std::move(it->second);
  failNext_.erase(it);
  return message;
}

template <class T>
async::Future<T> FakeSecureStore::answer(std::optional<std::string> failure, T value) {
  async::Completer<T> completer;
  // Captures by value, because the timer may run this after the call and its parameters are gone.
  auto settle = [completer, failure = std::move(failure), value = std::move(value)] {
    if (failure) {
      completer.completeError(std::make_exception_ptr(SecureStoreException(*failure)));
    } else {
      completer.complete(value);
    }
  };
  if (latency_ > async::Duration::zero()) {
    async::Timer::run(latency_, settle);
  } else {
    settle();
  }
  return completer.future();
}

// The same steps as the template, which cannot serve void because it takes a value to deliver.
async::Future<void> FakeSecureStore::answer(std::optional<std::string> failure) {
  async::Completer<void> completer;
  auto settle = [completer, failure = std::move(failure)] {
    if (failure) {
      completer.completeError(std::make_exception_ptr(SecureStoreException(*failure)));
    } else {
      completer.complete();
    }
  };
  if (latency_ > async::Duration::zero()) {
    async::Timer::run(latency_, settle);
  } else {
    settle();
  }
  return completer.future();
}

async::Future<std::optional<std::string>> FakeSecureStore::read(const std::string& key) {
  calls_.push_back({Operation::read, key, std::nullopt});
  auto fail = failure(Operation::read);
  std::optional<std::string> value;
  if (!fail) {
    // Copied now, so a write made while this answer is still waiting does not change it. A missing
    // key leaves value empty, which is not a failure.
    if (auto it = values_.find(key); it != values_.end()) value = it->second;
  }
  return answer(std::move(fail), std::move(value));
}

async::Future<void> FakeSecureStore::write(const std::string& key, const std::string& value) {
  calls_.push_back({Operation::write, key, value});
  auto fail = failure(Operation::write);
  if (!fail) values_[key] = value;
  return answer(std::move(fail));
}

async::Future<void> FakeSecureStore::remove(const std::string& key) {
  calls_.push_back({Operation::remove, key, std::nullopt});
  auto fail = failure(Operation::remove);
  // Erasing a missing key does nothing, so removing it succeeds.
  if (!fail) values_.erase(key);
  return answer(std::move(fail));
}

void FakeSecureStore::failNext(Operation operation, std::string message) {
  failNext_.emplace_back(operation, std::move(message));
}

void FakeSecureStore::failAll(std::optional<std::string> message) {
  failAll_ = std::move(message);
}

}  // namespace selvane::platform
