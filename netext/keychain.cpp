/*
 * Adds, finds, changes and removes secret items kept in two halves: attributes and a random
 * reference in one private JSON file, the data in the secure store under a key made from that
 * reference. Public calls pass through one queue, so a body may suspend without another call
 * changing the list under it. Each change is made on a copy of the list, written to the file and
 * only then moved into memory, so a failed file write leaves the list in memory as it was.
 */
#include "netext/keychain.h"

#include <algorithm>

#include "netext/framework_core.h"
#include "netext/private_file.h"
#include "netext/tunnel_wire.h"
#include "platform/json/json_read.h"
#include "platform/logging/log.h"
#include "platform/storage/secure_store.h"

namespace selvane::netext {
namespace {

using detail::FrameworkCore;
using detail::KeychainEntry;
using wire::Json;

const char* className(SecClass c) { return c == SecClass::internetPassword ? "internetPassword" : "genericPassword"; }

const char* accessibleName(SecAccessible a) {
  switch (a) {
    case SecAccessible::whenUnlocked: return "whenUnlocked";
    case SecAccessible::afterFirstUnlock: return "afterFirstUnlock";
    case SecAccessible::whenUnlockedThisDeviceOnly: return "whenUnlockedThisDeviceOnly";
    case SecAccessible::afterFirstUnlockThisDeviceOnly: return "afterFirstUnlockThisDeviceOnly";
  }
  return "whenUnlocked";
}

// Inverse of accessibleName. A new enumerator has to join this list as well as the switch: the
// throw for an unknown name makes readKeychain set the whole file aside.
SecAccessible accessibleNamed(const std::string& name) {
  for (auto a : {SecAccessible::whenUnlocked, SecAccessible::afterFirstUnlock, SecAccessible::whenUnlockedThisDeviceOnly,
                 SecAccessible::afterFirstUnlockThisDeviceOnly}) {
    if (name == accessibleName(a)) return a;
  }
  throw std::invalid_argument("unknown accessibility");
}

// Where an item's data lives in the secure store.
std::string secretKey(const Data& reference) {
  return "netext.keychain." + detail::toHex(std::string(reference.begin(), reference.end()));
}

// Accessibility is left out, so two items that differ only in it count as duplicates. An absent
// service equals another absent one but not an empty string.
bool alike(const KeychainAttributes& a, const KeychainAttributes& b) {
  return a.secClass == b.secClass && a.service == b.service && a.account == b.account;
}

// Members left out of the query do not restrict it. A given service is compared with the item's
// optional, so an item without a service does not match even an empty string.
bool matches(const KeychainEntry& entry, const KeychainQuery& query) {
  if (query.secClass && *query.secClass != entry.attributes.secClass) return false;
  if (query.service && query.service != entry.attributes.service) return false;
  if (query.account && query.account != entry.attributes.account) return false;
  if (query.persistentReference && *query.persistentReference != entry.reference) return false;
  return true;
}

Error notFound() { return Error::keychain(KeychainErrorCode::itemNotFound, "The keychain item could not be found"); }
Error duplicate() { return Error::keychain(KeychainErrorCode::duplicateItem, "The keychain item already exists"); }
Error storeFailed(const std::string& what) { return Error::keychain(KeychainErrorCode::storeFailed, what); }

// A secure-store step whose failure becomes a keychain failure.
async::Future<void> secureStep(async::Future<void> step) {
  try {
    co_await step;
  } catch (const std::exception&) {
    throw storeFailed("The secure store refused the keychain item");
  }
}

async::Future<std::optional<std::string>> secureRead(async::Future<std::optional<std::string>> step) {
  try {
    co_return co_await step;
  } catch (const std::exception&) {
    throw storeFailed("The secure store could not read the keychain item");
  }
}

// Runs `body` once every earlier keychain call has finished, so calls never interleave.
template <class T>
async::Future<T> serialized(std::shared_ptr<FrameworkCore> core, Operation operation,
                            std::function<async::Future<T>(std::shared_ptr<FrameworkCore>)> body) {
  if (!core) return async::makeErrorFuture<T>(std::make_exception_ptr(storeFailed("The keychain is not available")));
  // Taken when the call is made and not when its turn comes, so prepared failures go to calls in
  // the order they were made. The failure is still thrown only after the earlier calls have
  // finished.
  auto failure = core->takeFailure(operation);
  // State comes in as parameters, not captures: this lambda is a temporary that dies at the end of
  // the statement, while parameters live in the coroutine frame. The core goes in weakly, so a
  // waiting call does not keep it alive.
  auto result = [](async::Future<void> previous, std::optional<Error> failure, std::weak_ptr<FrameworkCore> weak,
                   std::function<async::Future<T>(std::shared_ptr<FrameworkCore>)> body) -> async::Future<T> {
    co_await previous;
    if (failure) throw *failure;
    // The core may have gone while the call waited. From here the strong pointer keeps it alive
    // until the body ends.
    auto core = weak.lock();
    if (!core) throw storeFailed("The keychain is not available");
    if constexpr (std::is_void_v<T>) {
      co_await body(core);
    } else {
      co_return co_await body(core);
    }
  }(core->keychainTail, failure, core, std::move(body));
  // The tail completes whether the result holds a value or an error. With the result itself as the
  // tail, a failed call would rethrow where the next one waits and fail that call too.
  async::Completer<void> done;
  result.onComplete([done](const async::Future<T>&) { done.tryComplete(); });
  core->keychainTail = done.future();
  return result;
}

async::Future<Data> addItem(std::shared_ptr<FrameworkCore> core, KeychainAttributes attributes, Data data) {
  for (const auto& entry : core->keychainEntries) {
    if (alike(entry.attributes, attributes)) throw duplicate();
  }
  const std::string random = detail::randomBytes(16);
  Data reference(random.begin(), random.end());
  const std::string key = secretKey(reference);
  co_await secureStep(core->secureStore().write(key, wire::base64(data)));
  auto entries = core->keychainEntries;
  entries.push_back(KeychainEntry{attributes, reference, core->keychainNextOrder});
  bool written = true;
  try {
    // With a next order of 7 the item gets 7 and the file records 8; the member moves to 8 only
    // after the write succeeds, so a failed add uses up no number.
    core->writeKeychain(entries, core->keychainNextOrder + 1);
  } catch (const std::exception& e) {
    platform::logWarn(std::string("Keychain item not added: ") + e.what());
    // The clean-up has to wait for the store, and C++ does not allow co_await inside a catch
    // handler, so the failure is carried out in a flag.
    written = false;
  }
  if (!written) {
    // Leave no data behind that no item points to.
    try {
      co_await core->secureStore().remove(key);
    } catch (const std::exception&) {
    }
    throw storeFailed("The keychain item could not be stored");
  }
  core->keychainEntries = std::move(entries);
  ++core->keychainNextOrder;
  co_return reference;
}

async::Future<std::vector<KeychainItem>> copyItems(std::shared_ptr<FrameworkCore> core, KeychainQuery query,
                                                  bool returnData, bool all) {
  std::vector<KeychainItem> items;
  for (const auto& entry : core->keychainEntries) {
    if (!matches(entry, query)) continue;
    items.push_back(KeychainItem{entry.attributes, entry.reference, std::nullopt});
    // New items are appended, so stopping at the first match gives the one added earliest.
    if (!all) break;
  }
  // An empty result is an error, which is what lets copyMatching take front() without a check.
  if (items.empty()) throw notFound();
  if (returnData) {
    for (auto& item : items) {
      auto value = co_await secureRead(core->secureStore().read(secretKey(item.persistentReference)));
      if (!value) throw storeFailed("The keychain item's data is no longer available");
      item.data = wire::fromBase64(*value);
    }
  }
  co_return items;
}

async::Future<void> updateItems(std::shared_ptr<FrameworkCore> core, KeychainQuery query, KeychainChanges changes) {
  auto entries = core->keychainEntries;
  std::vector<Data> changed;
  for (auto& entry : entries) {
    if (!matches(entry, query)) continue;
    if (changes.service) entry.attributes.service = changes.service;
    if (changes.account) entry.attributes.account = changes.account;
    if (changes.accessible) entry.attributes.accessible = *changes.accessible;
    changed.push_back(entry.reference);
  }
  if (changed.empty()) throw notFound();
  // Compares each pair of the edited list before anything is written. Take two generic items for
  // account "x" under services "a" and "b": a query for "x" that sets service "c" makes them
  // alike, so the whole update is refused.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
      if (alike(entries[i].attributes, entries[j].attributes)) throw duplicate();
    }
  }
  // Each matching item gets the same new data under its unchanged reference, so references handed
  // out earlier still lead to it.
  if (changes.data) {
    for (const auto& reference : changed) {
      co_await secureStep(core->secureStore().write(secretKey(reference), wire::base64(*changes.data)));
    }
  }
  try {
    core->writeKeychain(entries, core->keychainNextOrder);
  } catch (const std::exception& e) {
    platform::logWarn(std::string("Keychain item not updated: ") + e.what());
    throw storeFailed("The keychain item could not be stored");
  }
  core->keychainEntries = std::move(entries);
}

async::Future<void> removeItems(std::shared_ptr<FrameworkCore> core, KeychainQuery query) {
  std::vector<Data> doomed;
  for (const auto& entry : core->keychainEntries) {
    if (matches(entry, query)) doomed.push_back(entry.reference);
  }
  if (doomed.empty()) throw notFound();
  // Data first: an item must never be listed as gone while its data stays.
  for (const auto& reference : doomed) co_await secureStep(core->secureStore().remove(secretKey(reference)));
  auto entries = core->keychainEntries;
  // The same query picks the entries collected above, since the queue lets no other keychain call
  // change the list during the removals.
  std::erase_if(entries, [&](const KeychainEntry& e) { return matches(e, query); });
  try {
    core->writeKeychain(entries, core->keychainNextOrder);
  } catch (const std::exception& e) {
    platform::logWarn(std::string("Keychain item not removed: ") + e.what());
    throw storeFailed("The keychain item could not be removed");
  }
  core->keychainEntries = std::move(entries);
}

}  // namespace

Keychain& Keychain::standard() { return VpnFramework::current().keychain(); }

async::Future<Data> Keychain::add(KeychainAttributes attributes, Data data) {
  return serialized<Data>(core_.lock(), Operation::keychainAdd, [attributes, data](std::shared_ptr<FrameworkCore> core) {
    return addItem(std::move(core), attributes, data);
  });
}

async::Future<KeychainItem> Keychain::copyMatching(KeychainQuery query, bool returnData) {
  return serialized<KeychainItem>(core_.lock(), Operation::keychainCopy, [query, returnData](std::shared_ptr<FrameworkCore> core) {
    return copyItems(std::move(core), query, returnData, false).then([](const std::vector<KeychainItem>& items) {
      return items.front();
    });
  });
}

async::Future<std::vector<KeychainItem>> Keychain::copyAllMatching(KeychainQuery query, bool returnData) {
  // Shares its operation with copyMatching, so a failure a test prepared for keychainCopy can hit
  // either of the two.
  return serialized<std::vector<KeychainItem>>(core_.lock(), Operation::keychainCopy,
                                               [query, returnData](std::shared_ptr<FrameworkCore> core) {
                                                 return copyItems(std::move(core), query, returnData, true);
                                               });
}

async::Future<void> Keychain::update(KeychainQuery query, KeychainChanges changes) {
  return serialized<void>(core_.lock(), Operation::keychainUpdate, [query, changes](std::shared_ptr<FrameworkCore> core) {
    return updateItems(std::move(core), query, changes);
  });
}

async::Future<void> Keychain::remove(KeychainQuery query) {
  return serialized<void>(core_.lock(), Operation::keychainDelete,
                          [query](std::shared_ptr<FrameworkCore> core) { return removeItems(std::move(core), query); });
}

namespace detail {

void FrameworkCore::readKeychain() {
  std::optional<std::string> text;
  try {
    text = readPrivateFile(keychainPath);
  } catch (const std::exception& e) {
    platform::logWarn(std::string("Keychain cannot be read: ") + e.what());
    return;
  }
  if (!text) return;
  try {
    const Json json = platform::json::decodePlain(*text);
    keychainNextOrder = json.value("nextOrder", std::uint64_t{1});
    for (const auto& item : json.at("items")) {
      KeychainEntry entry;
      // Any other class name reads as genericPassword, while an unknown accessibility throws and
      // rejects the file.
      entry.attributes.secClass =
          item.at("class").get<std::string>() == "internetPassword" ? SecClass::internetPassword : SecClass::genericPassword;
      if (item.contains("service") && item["service"].is_string()) entry.attributes.service = item["service"].get<std::string>();
      if (item.contains("account") && item["account"].is_string()) entry.attributes.account = item["account"].get<std::string>();
      entry.attributes.accessible = accessibleNamed(item.at("accessible").get<std::string>());
      entry.reference = wire::fromBase64(item.at("reference").get<std::string>());
      entry.order = item.value("order", std::uint64_t{0});
      // Covers a stored counter that lags behind the items: with nextOrder 3 and an item of order
      // 5 it becomes 6, so the next item gets a fresh number.
      keychainNextOrder = std::max(keychainNextOrder, entry.order + 1);
      keychainEntries.push_back(std::move(entry));
    }
  } catch (const std::exception&) {
    platform::logWarn("Keychain file is unreadable; kept aside, starting empty");
    // Entries read before the bad one are dropped too: the file counts as a whole or not at all.
    keychainEntries.clear();
    try {
      keepAside(keychainPath);
    } catch (const std::exception& e) {
      platform::logWarn(e.what());
    }
  }
}

// Takes the list and counter as arguments, so callers can write a candidate state before they
// adopt it. A failed write reaches them as an exception.
void FrameworkCore::writeKeychain(const std::vector<KeychainEntry>& entries, std::uint64_t nextOrder) const {
  Json items = Json::array();
  for (const auto& entry : entries) {
    items.push_back(Json{{"class", className(entry.attributes.secClass)},
                         {"service", entry.attributes.service ? Json(*entry.attributes.service) : Json()},
                         {"account", entry.attributes.account ? Json(*entry.attributes.account) : Json()},
                         {"accessible", accessibleName(entry.attributes.accessible)},
                         {"reference", wire::base64(entry.reference)},
                         {"order", entry.order}});
  }
  writePrivateFile(keychainPath, Json{{"version", 1}, {"nextOrder", nextOrder}, {"items", items}}.dump(2));
}

}  // namespace detail
}  // namespace selvane::netext
