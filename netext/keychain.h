#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "netext/provider_value.h"
#include "toolkit/async/future.h"

namespace selvane::netext {

namespace detail {
struct FrameworkCore;
}

enum class SecClass { genericPassword, internetPassword };
enum class SecAccessible { whenUnlocked, afterFirstUnlock, whenUnlockedThisDeviceOnly, afterFirstUnlockThisDeviceOnly };

// What identifies an item besides its data. An item is a duplicate of another
// when class, service and account are all equal (absent equals absent).
struct KeychainAttributes {
  SecClass secClass = SecClass::genericPassword;
  std::optional<std::string> service = std::nullopt;
  std::optional<std::string> account = std::nullopt;
  SecAccessible accessible = SecAccessible::whenUnlocked;
};

// Selects items: every given member must match; a query of nothing matches
// every item.
struct KeychainQuery {
  std::optional<SecClass> secClass = std::nullopt;
  std::optional<std::string> service = std::nullopt;
  std::optional<std::string> account = std::nullopt;
  std::optional<Data> persistentReference = std::nullopt;
};

// Changes applied to every matching item; absent members stay as they are.
struct KeychainChanges {
  std::optional<std::string> service = std::nullopt;
  std::optional<std::string> account = std::nullopt;
  std::optional<SecAccessible> accessible = std::nullopt;
  std::optional<Data> data = std::nullopt;
};

struct KeychainItem {
  KeychainAttributes attributes;
  Data persistentReference;
  // Filled only when asked for.
  std::optional<Data> data = std::nullopt;
};

// The system keychain. Item attributes are kept in a private file of the
// framework; item data lives only in the secure store (platform), never in a
// plain file. Items survive an app restart.
//
// Every call answers through its future on the loop; failures are Error of
// kKeychainErrorDomain (duplicateItem, itemNotFound, storeFailed, injected).
// Calls run one after another in the order they were made.
class Keychain {
 public:
  // The keychain of the framework in force.
  static Keychain& standard();

  // Adds an item; its persistent reference is the answer. Fails with
  // duplicateItem when an item with the same class, service and account exists.
  async::Future<Data> add(KeychainAttributes attributes, Data data);
  // The first matching item (in order of adding); `returnData` also reads its
  // data from the secure store. Fails with itemNotFound when nothing matches.
  async::Future<KeychainItem> copyMatching(KeychainQuery query, bool returnData);
  // Every matching item; fails with itemNotFound when nothing matches.
  async::Future<std::vector<KeychainItem>> copyAllMatching(KeychainQuery query, bool returnData);
  // Fails with itemNotFound when nothing matches, with duplicateItem when the
  // change would make two items alike.
  async::Future<void> update(KeychainQuery query, KeychainChanges changes);
  // Deletes every matching item; fails with itemNotFound when nothing matches.
  async::Future<void> remove(KeychainQuery query);

 private:
  friend struct detail::FrameworkCore;
  struct Key {};

 public:
  // Made by the framework only (Key is private).
  Keychain(Key, std::weak_ptr<detail::FrameworkCore> core) : core_(std::move(core)) {}

 private:
  std::weak_ptr<detail::FrameworkCore> core_;
};

}  // namespace selvane::netext
