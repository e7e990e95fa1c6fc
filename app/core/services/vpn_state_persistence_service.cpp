/*
 * Keeps the last connection across restarts, split over two stores. The node's record, the
 * connected flag, the start time and the duration go to the preferences; the node's secret members
 * go to the secure store, in one JSON object keyed by node id. Loading joins the two halves again
 * and moves secrets found in the plain record across. Saves, loads and clears all pass through one
 * queue, because each is a chain of reads and writes with waits between them that must not
 * interleave with another's.
 */
#include "app/core/services/vpn_state_persistence_service.h"

#include <array>
#include <functional>
#include <string_view>

#include "platform/json/json_read.h"
#include "platform/logging/log.h"
#include "platform/storage/preferences.h"
#include "platform/storage/secure_store.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {

// Each queued operation holds this by `shared_ptr`, so work still waiting can finish after the
// service object is gone. The store pointers are not owned; a null one means the process-wide
// store, looked up at each use.
struct VpnStatePersistenceService::Shared {
  platform::Preferences* preferences = nullptr;
  platform::SecureStore* secureStore = nullptr;
  // Completes when the latest queued operation has ended, either way.
  async::Future<void> queue = async::makeReadyFuture();

  async::Future<platform::Preferences*> prefs() const {
    if (preferences) return async::makeReadyFuture(preferences);
    return platform::Preferences::getInstance();
  }
  platform::SecureStore& secure() const { return secureStore ? *secureStore : platform::SecureStore::instance(); }
};

namespace {

using Json = nlohmann::ordered_json;
using Shared = VpnStatePersistenceService::Shared;
namespace json = platform::json;

// "config_url" is a share link that carries the node's credentials.
constexpr std::array<std::string_view, 7> kSecretMembers = {"vpn_username", "vpn_password",     "v2ray_uuid",
                                                            "oc_username",  "oc_password",      "provider_payload",
                                                            "config_url"};

// Removes the secret members from `node`; returns those that held a value
// other than null and the empty text.
Json extractSecrets(Json& node) {
  Json secrets = Json::object();
  for (std::string_view member : kSecretMembers) {
    auto it = node.find(member);
    if (it == node.end()) continue;
    // The value is moved out first because the erase invalidates `it`. For example
    // {"id":"a","vpn_password":"p","oc_password":""} leaves {"id":"a"} and returns
    // {"vpn_password":"p"}.
    Json value = std::move(*it);
    node.erase(std::string(member));
    const bool empty = value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
    if (!empty) secrets[std::string(member)] = std::move(value);
  }
  return secrets;
}

// Absent, unreadable or non-object content all give an empty object, so callers can index and
// erase by node id without checking the type.
async::Future<Json> readSecrets(std::shared_ptr<Shared> shared) {
  try {
    const auto text = co_await shared->secure().read(VpnStatePersistenceService::kSecretsKey);
    if (!text) co_return Json::object();
    Json all = json::decode(*text);
    co_return all.is_object() ? all : Json::object();
  } catch (...) {
    platform::logWarn("Saved node credentials not readable: " + describeException(std::current_exception()));
    co_return Json::object();
  }
}

async::Future<void> writeSecrets(std::shared_ptr<Shared> shared, Json all) {
  try {
    // `dump` throws on text that is not valid UTF-8, so it stays inside the `try`: a failure here
    // is logged and the caller's remaining steps still run.
    co_await shared->secure().write(VpnStatePersistenceService::kSecretsKey, all.dump());
  } catch (...) {
    // The credentials stay in memory only; never in the preferences.
    platform::logWarn("Saved node credentials could not be kept: " + describeException(std::current_exception()));
  }
}

// Runs `operation` after every operation queued before it has ended.
template <class T>
async::Future<T> enqueue(const std::shared_ptr<Shared>& shared, std::function<async::Future<T>()> operation) {
  // The queue and the operation are passed as parameters, not captured: the closure is a temporary
  // that dies with this statement, while a coroutine's parameters live in its frame until it ends.
  async::Future<T> result = [](async::Future<void> previous,
                               std::function<async::Future<T>()> run) -> async::Future<T> {
    try {
      co_await previous;
    } catch (...) {
      // That caller has its failure; this operation runs regardless.
    }
    if constexpr (std::is_void_v<T>) {
      co_await run();
    } else {
      co_return co_await run();
    }
  }(shared->queue, std::move(operation));
  // The new tail carries only the end of this operation, not its result or failure. It is in place
  // before `enqueue` returns, so with a save, a load and a clear requested in a row, the load
  // waits for the save and the clear for the load.
  async::Completer<void> ended;
  result.onComplete([ended](const async::Future<T>&) { ended.tryComplete(); });
  shared->queue = ended.future();
  return result;
}

// A null server, start time or duration leaves the value stored earlier untouched.
async::Future<void> save(std::shared_ptr<Shared> shared, bool isConnected, std::optional<VpnServer> server,
                         std::optional<platform::DateTime> startTime,
                         std::optional<std::chrono::milliseconds> connectionDuration) {
  platform::Preferences* prefs = co_await shared->prefs();
  co_await prefs->setBool(VpnStatePersistenceService::kConnectedKey, isConnected);
  if (server) {
    Json node = server->toJson();
    Json secrets = extractSecrets(node);
    co_await prefs->setString(VpnStatePersistenceService::kServerKey, node.dump());
    Json all = co_await readSecrets(shared);
    if (secrets.empty()) {
      // Without this erase, credentials saved earlier for the same id would be joined to the node
      // again at the next load. Entries of other nodes stay.
      all.erase(server->id);
    } else {
      all[server->id] = std::move(secrets);
    }
    co_await writeSecrets(shared, std::move(all));
  }
  if (startTime) co_await prefs->setInt(VpnStatePersistenceService::kStartTimeKey, startTime->millisecondsSinceEpoch());
  if (connectionDuration) {
    co_await prefs->setInt(VpnStatePersistenceService::kDurationKey, connectionDuration->count());
  }
}

// Any failure gives no node instead of an error, so `load` still returns the flag and the times.
async::Future<std::optional<VpnServer>> loadServer(std::shared_ptr<Shared> shared, platform::Preferences* prefs,
                                                   std::string stored) {
  try {
    Json node = json::decode(stored);
    if (!node.is_object()) co_return std::nullopt;
    const std::optional<std::string> id = json::asText(node, "id");
    Json all = co_await readSecrets(shared);
    const Json* entry = id ? json::member(all, *id) : nullptr;
    if (entry && entry->is_object()) {
      // A member an older form left in the record moves to the secure store too.
      Json leftover = extractSecrets(node);
      if (!leftover.empty()) {
        // Values already in the secure store win over those left in the record: a leftover
        // {"vpn_password":"old","oc_username":"u"} with an entry {"vpn_password":"new"} becomes
        // {"vpn_password":"new","oc_username":"u"}.
        for (const auto& [key, value] : entry->items()) leftover[key] = value;
        all[*id] = leftover;
        co_await writeSecrets(shared, all);
        co_await prefs->setString(VpnStatePersistenceService::kServerKey, node.dump());
        // Looked up again so that the loop below joins the combined set.
        entry = json::member(all, *id);
      }
      // Joined in memory only; the record in the preferences was written without these members.
      for (const auto& [key, value] : entry->items()) node[key] = value;
    } else {
      // An older form kept the credentials here: move them to the secure store.
      Json found = extractSecrets(node);
      if (!found.empty() && id) {
        // Copied, not moved, because `found` is needed again below: `extractSecrets` has stripped
        // the node, and this load must still return it with its credentials.
        all[*id] = found;
        co_await writeSecrets(shared, std::move(all));
        co_await prefs->setString(VpnStatePersistenceService::kServerKey, node.dump());
        for (const auto& [key, value] : found.items()) node[key] = value;
      }
    }
    co_return VpnServer::fromJson(node);
  } catch (...) {
    platform::logWarn("Saved VPN node not readable: " + describeException(std::current_exception()));
    co_return std::nullopt;
  }
}

async::Future<SavedVpnState> load(std::shared_ptr<Shared> shared) {
  platform::Preferences* prefs = co_await shared->prefs();
  SavedVpnState saved;
  // A flag that was never stored counts as not connected; the other values stay empty when absent.
  saved.isConnected = prefs->getBool(VpnStatePersistenceService::kConnectedKey).value_or(false);
  const auto stored = prefs->getString(VpnStatePersistenceService::kServerKey);
  const auto start = prefs->getInt(VpnStatePersistenceService::kStartTimeKey);
  const auto duration = prefs->getInt(VpnStatePersistenceService::kDurationKey);
  if (stored) saved.server = co_await loadServer(shared, prefs, *stored);
  if (start) {
    try {
      saved.startTime = platform::DateTime::fromMillisecondsSinceEpoch(*start);
    } catch (const std::out_of_range&) {
      // A time no clock can show is as good as none.
    }
  }
  if (duration) saved.connectionDuration = std::chrono::milliseconds(*duration);
  co_return saved;
}

async::Future<void> clear(std::shared_ptr<Shared> shared) {
  platform::Preferences* prefs = co_await shared->prefs();
  // The secrets go first, because the id that finds them stands only in the record removed further
  // down.
  if (const auto stored = prefs->getString(VpnStatePersistenceService::kServerKey)) {
    std::optional<std::string> id;
    try {
      id = json::asText(json::decode(*stored), "id");
    } catch (...) {
      // An unreadable entry names no node whose secrets could be removed.
    }
    if (id) {
      Json all = co_await readSecrets(shared);
      // `erase` returns how many entries it removed, so a node without secrets costs no write to
      // the secure store.
      if (all.erase(*id) > 0) co_await writeSecrets(shared, std::move(all));
    }
  }
  std::exception_ptr first;
  for (const char* key : {VpnStatePersistenceService::kConnectedKey, VpnStatePersistenceService::kServerKey,
                          VpnStatePersistenceService::kStartTimeKey, VpnStatePersistenceService::kDurationKey}) {
    // One failed removal does not stop the others: if the node's record cannot be removed, the
    // start time and duration still are, and the caller then gets that first failure.
    try {
      co_await prefs->remove(key);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace

VpnStatePersistenceService& VpnStatePersistenceService::instance() {
  static VpnStatePersistenceService service;
  return service;
}

VpnStatePersistenceService::VpnStatePersistenceService(platform::Preferences* preferences,
                                                       platform::SecureStore* secureStore)
    : shared_(std::make_shared<Shared>()) {
  shared_->preferences = preferences;
  shared_->secureStore = secureStore;
}

VpnStatePersistenceService::~VpnStatePersistenceService() = default;

async::Future<void> VpnStatePersistenceService::saveVpnState(bool isConnected, std::optional<VpnServer> server,
                                                             std::optional<platform::DateTime> startTime,
                                                             std::optional<std::chrono::milliseconds> duration) {
  auto shared = shared_;
  // The operation may start long after this call returns, so it holds its own copies; what is
  // saved is the state at the time of the call.
  return enqueue<void>(shared_, [shared, isConnected, server = std::move(server), startTime, duration] {
    return save(shared, isConnected, server, startTime, duration);
  });
}

async::Future<SavedVpnState> VpnStatePersistenceService::loadVpnState() {
  auto shared = shared_;
  return enqueue<SavedVpnState>(shared_, [shared] { return load(shared); });
}

async::Future<void> VpnStatePersistenceService::clearVpnState() {
  auto shared = shared_;
  return enqueue<void>(shared_, [shared] { return clear(shared); });
}

}  // namespace selvane::app
