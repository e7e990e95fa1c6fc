#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/storage/secure_store.h"
#include "toolkit/async/scheduler.h"

namespace selvane::platform {

// A scripted secure store for tests: records every call, can be made to fail
// on demand and to answer late. Values change when a call is made; a failing
// call changes nothing.
class FakeSecureStore final : public SecureStore {
 public:
  enum class Operation { read, write, remove };
  struct Call {
    Operation operation;
    std::string key;
    std::optional<std::string> value;  // what a write was given
    bool operator==(const Call&) const = default;
  };

  async::Future<std::optional<std::string>> read(const std::string& key) override;
  async::Future<void> write(const std::string& key, const std::string& value) override;
  async::Future<void> remove(const std::string& key) override;
  // What keepsAcrossRestarts answers (a memory-only store: false).
  bool persistent = true;
  bool keepsAcrossRestarts() override { return persistent; }

  const std::vector<Call>& calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }

  // The next call of `operation` fails with SecureStoreException(`message`);
  // several are used up in order.
  void failNext(Operation operation, std::string message);
  // Every call fails with `message` until this is called with nothing.
  void failAll(std::optional<std::string> message);
  // Answers come after `latency` of scheduler time (zero: at once).
  void setLatency(async::Duration latency) { latency_ = latency; }

  const std::map<std::string, std::string>& contents() const { return values_; }
  void seed(const std::string& key, const std::string& value) { values_[key] = value; }

 private:
  std::optional<std::string> failure(Operation operation);
  template <class T>
  async::Future<T> answer(std::optional<std::string> failure, T value);
  async::Future<void> answer(std::optional<std::string> failure);

  std::map<std::string, std::string> values_;
  std::vector<Call> calls_;
  std::deque<std::pair<Operation, std::string>> failNext_;
  std::optional<std::string> failAll_;
  async::Duration latency_{0};
};

}  // namespace selvane::platform
