/*
 * Keeps the saved VPN profiles, runs at most one tunnel at a time and tells connection objects
 * when their status changes. VpnFramework is the handle, and FrameworkCore behind it holds the
 * state. Profile operations wait for readiness and run on the loop. A start is first recorded in
 * `pending`; launchPending turns it into `active` once no other tunnel is left, and endActive
 * clears that and launches the next. A status is computed from these fields, so changes to them go
 * through updateStatus, which compares before and after. Callbacks hold weak pointers, because the
 * core may be gone when they run.
 */
#include "netext/vpn_framework.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "netext/framework_core.h"
#include "netext/private_file.h"
#include "netext/tunnel_privileges.h"
#include "netext/tunnel_wire.h"
#include "platform/json/json_read.h"
#include "platform/logging/log.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/secure_store.h"
#include "toolkit/core/debug_print.h"

namespace selvane::netext {

using wire::Json;

// Reads the state letter from /proc, so a process that has ended but not yet been reaped counts as
// gone even though its pid still exists. A stat file that cannot be opened or read also means not
// alive.
bool processAlive(std::int64_t pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return false;
  // "pid (name) S ...": the name may hold anything, so look after its last ')'.
  const auto close = line.rfind(')');
  // In "42 (a) b) S 1" the last ')' is followed by a space and then the state, hence the offset of
  // 2. A line cut short before that letter gives false.
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

namespace detail {
namespace {

// Sent as "now", which the receiving check takes as microseconds since the epoch, so this relies
// on the loop's clock counting in that unit.
std::int64_t nowMicros() { return async::now().time_since_epoch().count(); }

const char* operationName(Operation operation) {
  switch (operation) {
    case Operation::loadAll: return "loadAll";
    case Operation::load: return "load";
    case Operation::save: return "save";
    case Operation::remove: return "remove";
    case Operation::start: return "start";
    case Operation::stop: return "stop";
    case Operation::sendProviderMessage: return "sendProviderMessage";
    case Operation::keychainAdd: return "keychainAdd";
    case Operation::keychainCopy: return "keychainCopy";
    case Operation::keychainUpdate: return "keychainUpdate";
    case Operation::keychainDelete: return "keychainDelete";
  }
  return "operation";
}

bool isKeychainOperation(Operation operation) {
  return operation == Operation::keychainAdd || operation == Operation::keychainCopy ||
         operation == Operation::keychainUpdate || operation == Operation::keychainDelete;
}

// The error's domain follows the operation, so code that handles keychain errors meets a keychain
// error in a test as well.
Error injectedFailure(Operation operation) {
  const std::string text = std::string("Injected failure of ") + operationName(operation);
  return isKeychainOperation(operation) ? Error::keychain(KeychainErrorCode::injected, text)
                                        : Error::vpn(VpnErrorCode::injected, text);
}

Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Missing and null both mean no text. Any other type throws, which makes readProfiles treat the
// whole file as unreadable.
std::optional<std::string> textField(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string("malformed ") + key);
  return it->get<std::string>();
}

// Unlike textField this does not throw: a missing or malformed flag reads as false. A damaged
// "enabled" thus gives a disabled profile, and a damaged "permissionGranted" means the permission
// is asked for again.
bool boolField(const Json& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_boolean() && it->get<bool>();
}

// These words are stored in the profiles file and compared by decodeProtocol, where an unknown
// word is read as none. Changing one here alone would lose the method of profiles already saved.
const char* authenticationName(NEVPNIKEAuthenticationMethod method) {
  switch (method) {
    case NEVPNIKEAuthenticationMethod::none: return "none";
    case NEVPNIKEAuthenticationMethod::certificate: return "certificate";
    case NEVPNIKEAuthenticationMethod::sharedSecret: return "sharedSecret";
  }
  return "none";
}

// "type" comes from the object's dynamic class, and decodeProtocol needs it to build the same
// class again. A protocol of neither class would be written without a type and refused on reading;
// save keeps such a protocol out by its own check.
Json encodeProtocol(const NEVPNProtocol& protocol) {
  Json json{{"serverAddress", optionalText(protocol.serverAddress)},
            {"username", optionalText(protocol.username)},
            {"passwordReference", protocol.passwordReference ? Json(wire::base64(*protocol.passwordReference)) : Json()},
            {"disconnectOnSleep", protocol.disconnectOnSleep}};
  if (const auto* tunnel = dynamic_cast<const NETunnelProviderProtocol*>(&protocol)) {
    json["type"] = "tunnelProvider";
    json["providerBundleIdentifier"] = optionalText(tunnel->providerBundleIdentifier);
    json["providerConfiguration"] =
        tunnel->providerConfiguration ? wire::encodeValues(*tunnel->providerConfiguration) : Json();
  } else if (const auto* ike = dynamic_cast<const NEVPNProtocolIKEv2*>(&protocol)) {
    json["type"] = "ikev2";
    json["remoteIdentifier"] = optionalText(ike->remoteIdentifier);
    json["localIdentifier"] = optionalText(ike->localIdentifier);
    json["authenticationMethod"] = authenticationName(ike->authenticationMethod);
    json["useExtendedAuthentication"] = ike->useExtendedAuthentication;
  }
  return json;
}

// The type decides which class is built and which of its own fields are read; the fields common to
// both are filled in at the end. Throws on a missing or unknown type, because the fields could not
// be interpreted without it.
std::shared_ptr<NEVPNProtocol> decodeProtocol(const Json& json) {
  if (!json.is_object()) throw std::invalid_argument("malformed protocol");
  std::shared_ptr<NEVPNProtocol> protocol;
  const auto type = json.value("type", std::string());
  if (type == "tunnelProvider") {
    auto tunnel = std::make_shared<NETunnelProviderProtocol>();
    tunnel->providerBundleIdentifier = textField(json, "providerBundleIdentifier");
    if (auto it = json.find("providerConfiguration"); it != json.end() && !it->is_null()) {
      tunnel->providerConfiguration = wire::decodeValues(*it);
    }
    protocol = tunnel;
  } else if (type == "ikev2") {
    auto ike = std::make_shared<NEVPNProtocolIKEv2>();
    ike->remoteIdentifier = textField(json, "remoteIdentifier");
    ike->localIdentifier = textField(json, "localIdentifier");
    const auto method = json.value("authenticationMethod", std::string("none"));
    ike->authenticationMethod = method == "certificate"    ? NEVPNIKEAuthenticationMethod::certificate
                                : method == "sharedSecret" ? NEVPNIKEAuthenticationMethod::sharedSecret
                                                           : NEVPNIKEAuthenticationMethod::none;
    ike->useExtendedAuthentication = boolField(json, "useExtendedAuthentication");
    protocol = ike;
  } else {
    throw std::invalid_argument("unknown protocol type");
  }
  protocol->serverAddress = textField(json, "serverAddress");
  protocol->username = textField(json, "username");
  if (auto reference = textField(json, "passwordReference")) protocol->passwordReference = wire::fromBase64(*reference);
  protocol->disconnectOnSleep = boolField(json, "disconnectOnSleep");
  return protocol;
}

template <class F>
void postToLoop(F task) {
  async::Scheduler::current().post(std::move(task));
}

}  // namespace

// What the `gone` callbacks hand to a completion when the core was destroyed before the operation
// could run.
Error unavailable() {
  return Error::vpn(VpnErrorCode::systemUnavailable, "The VPN system that made this object is gone");
}

// ---- the core ------------------------------------------------------------

FrameworkCore::FrameworkCore(VpnFramework::Options chosen) : options(std::move(chosen)) {
  dataFolder = options.dataFolder ? *options.dataFolder : platform::DataFolder::path();
  netextFolder = dataFolder / "netext";
  runFolder = netextFolder / "run";
  profilePath = netextFolder / "profiles.json";
  keychainPath = netextFolder / "keychain.json";
  runtimePath = runFolder / "tunnel.json";
  extensions = options.extensions ? *options.extensions : VpnFramework::defaultExtensions();
  keychainTail = async::makeReadyFuture();
  // An explicit option wins. The environment is then not read at all, so a scenario named there
  // has no effect either.
  if (options.simulatedTunnels) {
    simulated = *options.simulatedTunnels;
  } else if (auto chosen = simulationFromEnvironment()) {
    simulated = true;
    environmentScenario = chosen->scenario;
  }
}

FrameworkCore::~FrameworkCore() {
  // The timer goes first, so no tick starts during the teardown. The try forms are needed because
  // readiness has usually been completed already. Tasks still queued in whenReady then find their
  // weak pointer expired and call `gone`.
  tickTimer.cancel();
  // Whatever waits on readiness or an end learns that the system is gone.
  readyCompleter.tryComplete();
  for (auto& waiter : endWaiters) waiter.tryComplete();
}

platform::SecureStore& FrameworkCore::secureStore() {
  return options.secureStore ? *options.secureStore : platform::SecureStore::instance();
}

// Kept apart from the constructor because weak_from_this yields nothing usable until a shared_ptr
// owns the object. VpnFramework calls it right after make_shared.
void FrameworkCore::start() {
  keychain = std::make_unique<Keychain>(Keychain::Key{}, weak_from_this());
  ensurePrivateFolder(netextFolder);
  ensurePrivateFolder(runFolder);
  // Profiles are read before reattach, whose handler looks up the profile of the tunnel it finds
  // and stops a tunnel that has none.
  readProfiles();
  readKeychain();
  reattach();
  if (options.tickInterval) {
    std::weak_ptr<FrameworkCore> weak = weak_from_this();
    // The timer lives in the core, so it holds only a weak pointer to it. Periodic ticks skip a
    // tunnel without a link and one that is already stopping.
    tickTimer = async::Timer::periodic(*options.tickInterval, [weak](async::Timer&) {
      auto core = weak.lock();
      if (!core || !core->active || !core->active->link || core->active->stopping) return;
      core->tickTunnel().onComplete([](const async::Future<void>&) {});
    });
  }
}

// A file that does not exist gives an empty start without a warning. A read error gives one with a
// warning and leaves the file where it is, while content that cannot be understood is moved aside.
void FrameworkCore::readProfiles() {
  std::optional<std::string> text;
  try {
    text = readPrivateFile(profilePath);
  } catch (const std::exception& e) {
    platform::logWarn(std::string("VPN profiles cannot be read: ") + e.what());
    return;
  }
  if (!text) return;
  try {
    const Json json = platform::json::decodePlain(*text);
    permissionGranted = boolField(json, "permissionGranted");
    nextOrder = json.value("nextOrder", std::uint64_t{1});
    for (const auto& entry : json.at("profiles")) {
      ProfileRecord record;
      record.id = entry.at("id").get<std::string>();
      // Any word but "personal", a missing one included, is read as a tunnel provider profile.
      record.kind = entry.value("kind", std::string()) == "personal" ? ProfileKind::personal : ProfileKind::tunnelProvider;
      record.order = entry.value("order", std::uint64_t{0});
      record.localizedDescription = textField(entry, "localizedDescription");
      record.enabled = boolField(entry, "enabled");
      record.protocol = decodeProtocol(entry.at("protocol"));
      // Raises the counter above each order in the file, so a new profile is the newest even if
      // the stored counter lags: with a counter of 3 and a profile of order 7, the next one gets
      // 8.
      nextOrder = std::max(nextOrder, record.order + 1);
      profiles.push_back(std::move(record));
    }
  } catch (const std::exception&) {
    // Never lost silently: the file is kept for a person to look at.
    platform::logWarn("VPN profiles file is unreadable; kept aside, starting with no profiles");
    // Profiles read before the bad entry are already in the list. They are dropped with it, so the
    // result is either the whole file or nothing.
    profiles.clear();
    permissionGranted = false;
    nextOrder = 1;
    try {
      keepAside(profilePath);
    } catch (const std::exception& e) {
      platform::logWarn(e.what());
    }
  }
}

// Takes the new state as arguments instead of reading the members, so save and remove can write it
// first and adopt it only once the write has succeeded. Each record must have a protocol, since it
// is dereferenced here.
void FrameworkCore::writeProfiles(const std::vector<ProfileRecord>& list, bool granted, std::uint64_t order) const {
  Json entries = Json::array();
  for (const auto& record : list) {
    entries.push_back(Json{{"id", record.id},
                           {"kind", record.kind == ProfileKind::personal ? "personal" : "tunnelProvider"},
                           {"order", record.order},
                           {"localizedDescription", optionalText(record.localizedDescription)},
                           {"enabled", record.enabled},
                           {"protocol", encodeProtocol(*record.protocol)}});
  }
  Json json{{"version", 1}, {"permissionGranted", granted}, {"nextOrder", order}, {"profiles", entries}};
  writePrivateFile(profilePath, json.dump(2));
}

// The pointer leads into `profiles` and is valid only until that list changes.
const ProfileRecord* FrameworkCore::findProfile(const std::string& id) const {
  auto it = std::find_if(profiles.begin(), profiles.end(), [&](const ProfileRecord& r) { return r.id == id; });
  return it == profiles.end() ? nullptr : &*it;
}

// Records the call and returns the error a test has planted for it, if there is one. A standing
// failure wins and leaves the one-time queue untouched. Otherwise the front of the queue is used
// up, an entry without an error giving the generic text such as "Injected failure of save".
std::optional<Error> FrameworkCore::takeFailure(Operation operation) {
  calls.push_back(operation);
  if (auto it = failAll.find(operation); it != failAll.end()) return it->second;
  auto next = failNext.find(operation);
  if (next == failNext.end() || next->second.empty()) return std::nullopt;
  auto error = std::move(next->second.front());
  next->second.pop_front();
  return error ? *error : injectedFailure(operation);
}

// Runs `task` from the loop once the core is ready, through a posted task even when it is ready
// already, so a completion does not run inside the call that asked. Only a weak pointer is kept:
// waiting work does not hold the core alive, and `gone` runs in place of `task` if it has been
// destroyed.
void FrameworkCore::whenReady(std::function<void(FrameworkCore&)> task, std::function<void()> gone) {
  std::weak_ptr<FrameworkCore> weak = weak_from_this();
  auto run = [weak, task = std::move(task), gone = std::move(gone)] {
    postToLoop([weak, task, gone] {
      if (auto core = weak.lock()) {
        task(*core);
      } else if (gone) {
        gone();
      }
    });
  };
  if (readyCompleter.isCompleted()) {
    run();
  } else {
    readyCompleter.future().onComplete([run](const async::Future<void>&) { run(); });
  }
}

// ---- profile objects -----------------------------------------------------

void FrameworkCore::adopt(const std::shared_ptr<NEVPNManager>& manager) {
  // Each loadAll makes new managers, so dead entries are cleared out here or the list would grow
  // with every load.
  std::erase_if(connections, [](const std::weak_ptr<NEVPNConnection>& c) { return c.expired(); });
  connections.push_back(manager->connection());
}

// Makes a new object on each call, even for an id that already has one. postStatusChange reaches
// all of them because it goes by profile id and not by object.
std::shared_ptr<NETunnelProviderManager> FrameworkCore::makeTunnelManager(const std::string& id) {
  auto manager = std::make_shared<NETunnelProviderManager>(NEVPNManager::Key{}, weak_from_this(), id);
  adopt(manager);
  return manager;
}

// Made on first use and then kept, so every caller edits the same object. That is why the core
// holds this manager strongly but other connections only weakly.
std::shared_ptr<NEVPNManager> FrameworkCore::sharedPersonalManager() {
  if (!personalManager) {
    personalManager = std::make_shared<NEVPNManager>(NEVPNManager::Key{}, weak_from_this(), kPersonalProfileId);
    adopt(personalManager);
  }
  return personalManager;
}

void FrameworkCore::load(std::shared_ptr<NEVPNManager> manager, Completion completion) {
  // Taken at the call and not when the task runs, so planted failures go to calls in the order in
  // which they were made. The other profile operations do the same.
  auto failure = takeFailure(Operation::load);
  whenReady(
      [manager, completion, failure](FrameworkCore& core) {
        if (failure) return completion(failure);
        // With nothing saved under this id the manager keeps its fields and the load still
        // succeeds. The protocol is copied, so later edits to the manager do not reach the saved
        // record.
        if (const auto* record = core.findProfile(manager->profileIdentifier())) {
          manager->protocolConfiguration = record->protocol->copy();
          manager->localizedDescription = record->localizedDescription;
          manager->isEnabled = record->enabled;
        }
        completion(std::nullopt);
      },
      [completion] { completion(unavailable()); });
}

void FrameworkCore::save(std::shared_ptr<NEVPNManager> manager, ProfileKind kind, Completion completion) {
  auto failure = takeFailure(Operation::save);
  // The fields as they are now are what gets saved.
  ProfileRecord candidate;
  candidate.id = manager->profileIdentifier();
  candidate.kind = kind;
  candidate.localizedDescription = manager->localizedDescription;
  candidate.enabled = manager->isEnabled;
  if (manager->protocolConfiguration) candidate.protocol = manager->protocolConfiguration->copy();
  whenReady(
      [candidate = std::move(candidate), completion, failure](FrameworkCore& core) mutable {
        if (failure) return completion(failure);
        // Kept apart because `candidate` is moved into the list below, while updateStatus still
        // needs the id afterwards.
        const std::string id = candidate.id;
        // The cast of a null protocol gives null, so a manager without one fails here too.
        // Profiles of the two kinds take different classes, and launch relies on that when it
        // casts the protocol.
        const bool fits = candidate.kind == ProfileKind::tunnelProvider
                              ? dynamic_cast<NETunnelProviderProtocol*>(candidate.protocol.get()) != nullptr
                              : dynamic_cast<NEVPNProtocolIKEv2*>(candidate.protocol.get()) != nullptr;
        if (!candidate.protocol || !fits) {
          return completion(Error::vpn(VpnErrorCode::invalidConfiguration,
                                       "The VPN configuration has no protocol of its kind"));
        }
        // Asked for only after the configuration has proved valid, and only until it is granted
        // once. A refusal raises the prompt count and changes nothing else.
        bool granted = core.permissionGranted;
        if (!granted) {
          ++core.permissionPrompts;
          if (core.permissionAnswer == PermissionAnswer::deny) {
            return completion(
                Error::vpn(VpnErrorCode::permissionDenied, "The user did not allow adding VPN configurations"));
          }
          granted = true;
        }
        // Works on copies: if the write below fails, memory still matches the file and the
        // permission counts as not granted.
        auto list = core.profiles;
        auto order = core.nextOrder;
        auto it = std::find_if(list.begin(), list.end(), [&](const ProfileRecord& r) { return r.id == candidate.id; });
        if (it != list.end()) {
          // A profile saved again keeps its place in the loadAll order. A new one takes the
          // counter and advances it: with the counter at 4 it gets 4, and the next new one gets 5.
          candidate.order = it->order;
          *it = std::move(candidate);
        } else {
          candidate.order = order++;
          list.push_back(std::move(candidate));
        }
        try {
          core.writeProfiles(list, granted, order);
        } catch (const std::exception& e) {
          platform::logWarn(std::string("VPN profile not saved: ") + e.what());
          return completion(Error::vpn(VpnErrorCode::storageFailed, "The VPN configuration could not be saved"));
        }
        // For a profile without a tunnel, the first save moves its status from invalid to
        // disconnected, which is posted. Later saves change nothing unless a forced status is
        // cleared by them.
        core.updateStatus({id}, [&] {
          core.profiles = std::move(list);
          core.permissionGranted = granted;
          core.nextOrder = order;
        });
        completion(std::nullopt);
      },
      [completion] { completion(unavailable()); });
}

void FrameworkCore::remove(std::shared_ptr<NEVPNManager> manager, Completion completion) {
  auto failure = takeFailure(Operation::remove);
  whenReady(
      [id = manager->profileIdentifier(), completion, failure](FrameworkCore& core) {
        if (failure) return completion(failure);
        // Removing a profile that is not saved succeeds without touching the file.
        if (!core.findProfile(id)) return completion(std::nullopt);
        auto list = core.profiles;
        std::erase_if(list, [&](const ProfileRecord& r) { return r.id == id; });
        try {
          core.writeProfiles(list, core.permissionGranted, core.nextOrder);
        } catch (const std::exception& e) {
          platform::logWarn(std::string("VPN profile not removed: ") + e.what());
          return completion(Error::vpn(VpnErrorCode::storageFailed, "The VPN configuration could not be removed"));
        }
        // Dropping the profile and its waiting start in one change gives a single notice, to
        // invalid.
        core.updateStatus({id}, [&] {
          core.profiles = std::move(list);
          if (core.pending && core.pending->profileId == id) core.pending.reset();
        });
        // Comes after the profile is gone: statusOf now says invalid before and after the stop, so
        // observers do not see a removed profile disconnecting.
        if (core.active && core.active->profileId == id) core.stopActive();
        completion(std::nullopt);
      },
      [completion] { completion(unavailable()); });
}

void FrameworkCore::loadAll(NETunnelProviderManager::LoadAllCompletion completion) {
  auto failure = takeFailure(Operation::loadAll);
  whenReady(
      [completion, failure](FrameworkCore& core) {
        if (failure) return completion(std::nullopt, failure);
        // Pointers into core.profiles, used up before the completion is called, since that may
        // change the list.
        std::vector<const ProfileRecord*> records;
        for (const auto& record : core.profiles) {
          if (record.kind == ProfileKind::tunnelProvider) records.push_back(&record);
        }
        std::sort(records.begin(), records.end(), [&](const ProfileRecord* a, const ProfileRecord* b) {
          return core.loadAllOrder == LoadAllOrder::oldestFirst ? a->order < b->order : a->order > b->order;
        });
        NETunnelProviderManager::ManagerList managers;
        for (const auto* record : records) {
          auto manager = core.makeTunnelManager(record->id);
          manager->protocolConfiguration = record->protocol->copy();
          manager->localizedDescription = record->localizedDescription;
          manager->isEnabled = record->enabled;
          managers.push_back(std::move(manager));
        }
        completion(managers, std::nullopt);
      },
      [completion] { completion(std::nullopt, unavailable()); });
}

// ---- status --------------------------------------------------------------

NEVPNStatus FrameworkCore::statusOf(const std::string& id) const {
  // The first match decides. A forced status hides everything else, an unsaved profile is invalid
  // even while its tunnel still runs, and a waiting start beats the active tunnel. So a profile
  // restarted while its old tunnel is ending shows connecting, not disconnecting.
  if (auto it = forced.find(id); it != forced.end()) return it->second;
  if (!findProfile(id)) return NEVPNStatus::invalid;
  if (pending && pending->profileId == id) return NEVPNStatus::connecting;
  if (active && active->profileId == id) return active->status;
  return NEVPNStatus::disconnected;
}

void FrameworkCore::updateStatus(const std::vector<std::string>& ids, const std::function<void()>& change,
                                 bool deferPosting) {
  // The statuses are taken before `change` runs, since it replaces the very fields they are
  // computed from. `ids` must hold copies of the ids, as `change` may destroy `pending` or
  // `active`, where they came from.
  std::vector<NEVPNStatus> before;
  for (const auto& id : ids) before.push_back(statusOf(id));
  change();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // A real change ends a forced status. It goes before the comparison, so falling back from the
    // forced to the real status counts as a change too.
    forced.erase(ids[i]);
    if (statusOf(ids[i]) == before[i]) continue;
    // Used where the change starts in a caller's own start or stop, so observers do not run inside
    // that call. The notice carries only the id, and an observer that asks for the status sees the
    // one current by then.
    if (deferPosting) {
      std::weak_ptr<FrameworkCore> weak = weak_from_this();
      postToLoop([weak, id = ids[i]] {
        if (auto core = weak.lock()) core->postStatusChange(id);
      });
    } else {
      postStatusChange(ids[i]);
    }
  }
}

void FrameworkCore::postStatusChange(const std::string& id) {
  // Strong pointers are gathered first and notified afterwards. An observer may create or drop
  // managers, which would alter `connections` in the middle of the walk. The walk also removes
  // expired entries.
  std::vector<std::shared_ptr<NEVPNConnection>> targets;
  std::erase_if(connections, [&](const std::weak_ptr<NEVPNConnection>& weak) {
    auto connection = weak.lock();
    if (!connection) return true;
    if (connection->profileIdentifier() == id) targets.push_back(std::move(connection));
    return false;
  });
  for (auto& connection : targets) {
    NotificationCenter::defaultCenter().post(kNEVPNStatusDidChange, connection);
  }
}

// ---- the running tunnel --------------------------------------------------

void FrameworkCore::requestStart(const std::string& id, std::optional<StartOptions> startOptions) {
  // Everything that can be refused at once is thrown from here, before any state changes. A normal
  // return means only that the start is waiting or that the tunnel already runs; later failures
  // show as a status change.
  if (auto failure = takeFailure(Operation::start)) throw *failure;
  const auto* record = findProfile(id);
  if (!record) throw Error::vpn(VpnErrorCode::invalidConfiguration, "The VPN configuration is not saved");
  if (!record->enabled) throw Error::vpn(VpnErrorCode::disabledConfiguration, "The VPN configuration is disabled");
  if (record->kind == ProfileKind::tunnelProvider) {
    const auto* protocol = dynamic_cast<const NETunnelProviderProtocol*>(record->protocol.get());
    // A missing protocol and a missing bundle id both end as "not found", the same as an id no
    // extension serves.
    auto extension = protocol && protocol->providerBundleIdentifier
                         ? extensions.find(*protocol->providerBundleIdentifier)
                         : extensions.end();
    if (extension == extensions.end()) {
      throw Error::vpn(VpnErrorCode::invalidConfiguration, "No tunnel extension serves this VPN configuration");
    }
    if (!std::filesystem::exists(extension->second.executable)) {
      throw Error::vpn(VpnErrorCode::startFailed, "The tunnel extension is not installed");
    }
    // A real engine needs a tunnel device: without the privilege the start
    // fails here, at once and with the reason, as a refused start does.
    if (!simulated) {
      if (auto missing = tunnelStartPrivilegeError(extension->second.executable)) {
        throw Error::vpn(VpnErrorCode::startFailed, *missing);
      }
    }
  }
  // A start for the tunnel already up or connecting does nothing new. Status disconnected is left
  // out: that is a reattached extension which never got its start, and it is replaced by a new
  // one.
  const bool runningHere = active && active->profileId == id && !active->stopping &&
                           active->status != NEVPNStatus::disconnected;
  if (runningHere) {
    // The latest wish wins. If A runs, B is started and A is started again before the loop gets to
    // B, then B's start is dropped and A stays up.
    if (pending) updateStatus({pending->profileId}, [&] { pending.reset(); }, true);
    return;
  }
  std::vector<std::string> ids{id};
  // A replaced start belongs to another profile, whose status falls back from connecting, so that
  // profile is compared and notified as well.
  if (pending && pending->profileId != id) ids.push_back(pending->profileId);
  updateStatus(ids, [&] { pending = PendingStart{id, std::move(startOptions)}; }, true);
  std::weak_ptr<FrameworkCore> weak = weak_from_this();
  postToLoop([weak] {
    if (auto core = weak.lock()) core->launchPending();
  });
}

void FrameworkCore::requestStop(const std::string& id) {
  // Recorded directly and not through takeFailure, so a failure planted for stop is not used here.
  calls.push_back(Operation::stop);
  // Both tests are needed: when a profile is being restarted, its new start waits while its old
  // tunnel is still ending.
  if (pending && pending->profileId == id) updateStatus({id}, [&] { pending.reset(); }, true);
  if (active && active->profileId == id) stopActive();
}

void FrameworkCore::launchPending() {
  // The start may have been withdrawn between the post and this run, or launched already by
  // endActive.
  if (!pending) return;
  if (active) {
    // One tunnel at a time: this runs again once the current one has ended.
    stopActive();
    return;
  }
  // Copied because launch resets `pending` while it still reads the start's options.
  const PendingStart start = *pending;
  const auto* record = findProfile(start.profileId);
  if (!record) {
    updateStatus({start.profileId}, [&] { pending.reset(); });
    return;
  }
  launch(start, *record);
}

void FrameworkCore::launch(const PendingStart& start, const ProfileRecord& record) {
  const std::string id = start.profileId;
  std::weak_ptr<FrameworkCore> weak = weak_from_this();
  if (record.kind == ProfileKind::personal) {
    // IKEv2 needs no extension: the system itself brings it up.
    updateStatus({id}, [&] {
      pending.reset();
      active = std::make_unique<Active>();
      active->profileId = id;
    });
    const auto* tunnel = active.get();
    // A scenario set through setScenario goes before the one from the environment.
    auto kind = (scenario ? scenario : environmentScenario).value_or(Scenario{}).kind;
    if (simulated) {
      platform::logWarn("Simulated IKEv2 tunnel: nothing is encrypted or forwarded");
    } else {
      // No IKEv2 engine runs on this system: the connect ends, never a fake success.
      platform::logError("IKEv2 is not available on this system (no IKEv2 engine is installed); not connected");
      kind = Scenario::Kind::failAuthentication;
    }
    postToLoop([weak, tunnel, kind] {
      auto core = weak.lock();
      // The pointer is compared with the current tunnel before it is read, since the tunnel may
      // have ended while this task waited.
      if (!core || core->active.get() != tunnel || tunnel->stopping) return;
      if (kind == Scenario::Kind::failAuthentication) {
        // The status is set to disconnected first, so endActive finds no difference when it clears
        // the tunnel and a single notice goes out. A stall matches neither branch: there is no
        // connect time-out on this path, so the tunnel waits until it is stopped.
        core->updateStatus({tunnel->profileId}, [&] { core->active->status = NEVPNStatus::disconnected; });
        core->endActive();
      } else if (kind != Scenario::Kind::stall) {
        core->updateStatus({tunnel->profileId}, [&] { core->active->status = NEVPNStatus::connected; });
      }
    });
    return;
  }

  const auto& protocol = dynamic_cast<const NETunnelProviderProtocol&>(*record.protocol);
  const std::string bundleId = protocol.providerBundleIdentifier.value_or("");
  std::unique_ptr<TunnelLink> link;
  const std::optional<Scenario> chosenScenario = scenario ? scenario : environmentScenario;
  if (simulated) {
    // Once per connection, so no log reader takes it for a real tunnel.
    platform::logWarn("Simulated tunnel (" + std::string(kSimulatedTunnelsVariable) +
                      "): nothing is encrypted or forwarded; scenario " +
                      scenarioName(chosenScenario.value_or(Scenario{}).kind));
  }
  try {
    link = TunnelLink::launch(extensions.at(bundleId), dataFolder, runFolder, options.launchTimeout, simulated,
                              linkCallbacks());
  } catch (const Error& e) {
    platform::logError(std::string("Tunnel extension not started: ") + e.what());
    // requestStart returned long ago, so this failure cannot be thrown at the caller. It appears
    // as the profile's fall from connecting to disconnected, with the reason in the log.
    updateStatus({id}, [&] { pending.reset(); });
    return;
  }
  // Stays valid after the link moves into `active`. Callbacks use it first to tell whether that
  // same link is still the current one.
  auto* raw = link.get();
  try {
    writeRuntimeFile(RuntimeRecord{raw->pid(), raw->socketPath(), id, bundleId});
  } catch (const std::exception& e) {
    // Not fatal: the tunnel works, but a later run of the app will not find it again.
    platform::logWarn(std::string("Tunnel runtime file not written: ") + e.what());
  }
  updateStatus({id}, [&] {
    pending.reset();
    active = std::make_unique<Active>();
    active->profileId = id;
    active->bundleId = bundleId;
    active->link = std::move(link);
    // Held only for a real engine. onTunnelStatus releases it when the status moves past
    // connecting, and otherwise it goes with the tunnel.
    if (!simulated) active->connectIo = async::Scheduler::current().beginIo();
  });
  // Must follow the change above, since it does nothing without an active link.
  armConnectTimer();
  // Has to satisfy the checks for framework messages in problemOf. There "options",
  // "serverAddress" and "scenario" may be null, but "providerConfiguration" may not, so an absent
  // configuration is sent as an empty object.
  Json message{{"op", "start"},
               {"now", nowMicros()},
               {"providerBundleIdentifier", bundleId},
               {"serverAddress", optionalText(protocol.serverAddress)},
               {"providerConfiguration", wire::encodeValues(protocol.providerConfiguration.value_or(ProviderConfiguration{}))},
               {"options", start.options ? wire::encodeValues(*start.options) : Json()},
               {"scenario", wire::encodeScenario(simulated ? chosenScenario : std::nullopt)}};
  raw->request(std::move(message)).onComplete([weak, raw](const async::Future<Json>& done) {
    auto core = weak.lock();
    // Only a failed request matters, and only if its link is still the current one. A late failure
    // of an ended link must not kill the tunnel that followed it. After the kill the exit callback
    // does the cleaning up.
    if (!done.hasError() || !core || !core->active || core->active->link.get() != raw) return;
    platform::logError("Tunnel extension did not take the start");
    raw->kill();
  });
}

// The link belongs to the core through `active`, so a strong pointer in these callbacks would keep
// the two alive in a circle.
TunnelLink::Callbacks FrameworkCore::linkCallbacks() {
  std::weak_ptr<FrameworkCore> weak = weak_from_this();
  return TunnelLink::Callbacks{
      [weak](NEVPNStatus status) {
        if (auto core = weak.lock()) core->onTunnelStatus(status);
      },
      [weak] {
        if (auto core = weak.lock()) core->endActive();
      }};
}

void FrameworkCore::onTunnelStatus(NEVPNStatus status) {
  if (!active || !active->link) return;
  if (status == NEVPNStatus::disconnected) {
    // The extension ends itself (a drop, a refused login): the tunnel is
    // gone once its process has ended, until then it is going.
    if (!active->stopping) awaitEnd();
    updateStatus({active->profileId}, [&] {
      active->stopping = true;
      active->status = NEVPNStatus::disconnecting;
    });
    return;
  }
  // A tunnel being stopped stays "disconnecting" until it has ended.
  if (active->stopping) return;
  // Connected and reasserting both end the connect phase, so its time-out must not stop the tunnel
  // any more.
  if (status != NEVPNStatus::connecting) {
    active->connectTimer.cancel();
    active->connectIo = {};
  }
  updateStatus({active->profileId}, [&] { active->status = status; });
}

// Starts the wait for an end that has been asked for or announced. A tunnel without a link has no
// process to wait for, so it gets no timer. Killing the process does not end the tunnel here: the
// exit callback does that, through endActive.
void FrameworkCore::awaitEnd() {
  active->endIo = async::Scheduler::current().beginIo();
  if (!active->link) return;
  std::weak_ptr<FrameworkCore> weak = weak_from_this();
  const auto* tunnel = active.get();
  active->stopTimer = async::Timer::run(options.stopTimeout, [weak, tunnel] {
    auto core = weak.lock();
    if (!core || core->active.get() != tunnel) return;
    platform::logWarn("Tunnel extension did not end; killing it");
    core->active->link->kill();
  });
}

void FrameworkCore::stopActive() {
  // Doing nothing for a tunnel already stopping keeps a second stop from restarting the time-out
  // or sending another request.
  if (!active || active->stopping) return;
  awaitEnd();
  updateStatus({active->profileId}, [&] {
    active->stopping = true;
    active->status = NEVPNStatus::disconnecting;
  }, true);
  // No process means no exit callback, so the end is posted here. It is checked again on arrival,
  // as the tunnel may have ended by then.
  if (!active->link) {
    std::weak_ptr<FrameworkCore> weak = weak_from_this();
    const auto* tunnel = active.get();
    postToLoop([weak, tunnel] {
      if (auto core = weak.lock(); core && core->active.get() == tunnel) core->endActive();
    });
    return;
  }
  // The reply is ignored because it does not mean the end. That comes with the exit of the process
  // or, if it hangs, with the kill after the stop time-out.
  active->link->request(Json{{"op", "stop"}, {"now", nowMicros()}}).onComplete([](const async::Future<Json>&) {});
}

// The one way a launched tunnel ends normally, whether it was stopped, killed or left by itself.
// The order of the steps below matters, as the last one may launch the next tunnel.
void FrameworkCore::endActive() {
  if (!active) return;
  const std::string id = active->profileId;
  std::unique_ptr<Active> ended;
  // `active` is empty before the change is posted, so an observer that asks for a start does not
  // meet the old tunnel. That tunnel lives on in `ended` until its timers and file are dealt with.
  updateStatus({id}, [&] { ended = std::move(active); });
  ended->stopTimer.cancel();
  ended->connectTimer.cancel();
  // Must come before launchPending, which writes the next tunnel's record to the same path. A
  // tunnel without a link wrote no file.
  if (ended->link) removeRuntimeFile();
  ended.reset();
  // Moved out first, because whoever is woken may call whenEnded again and add to the list.
  auto waiters = std::move(endWaiters);
  endWaiters.clear();
  for (auto& waiter : waiters) waiter.tryComplete();
  if (pending) launchPending();
}

void FrameworkCore::writeRuntimeFile(const RuntimeRecord& record) {
  // reattach reads these keys with at(), so leaving one out would make it discard the file as
  // unreadable.
  Json json{{"pid", record.pid},
            {"socket", record.socket},
            {"profileIdentifier", record.profileIdentifier},
            {"providerBundleIdentifier", record.providerBundleIdentifier}};
  writePrivateFile(runtimePath, json.dump());
}

void FrameworkCore::removeRuntimeFile() {
  std::error_code ignored;
  std::filesystem::remove(runtimePath, ignored);
}

namespace {

// What a crash leaves in the tunnel's runtime folder: sockets of extensions
// that are gone and half-written private files (".name.XXXXXX") beside the
// stores. The socket of the tunnel still running (if any) stays.
void removeLeftovers(const std::filesystem::path& runFolder, const std::filesystem::path& netextFolder,
                     const std::string& liveSocket) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(runFolder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The path must equal the recorded text exactly to be spared. With no live tunnel the text is
    // empty and every socket of this name form goes.
    if (name.rfind("tunnel-", 0) == 0 && name.ends_with(".sock") && it->path().string() != liveSocket) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
  for (const auto& folder : {runFolder, netextFolder}) {
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      for (const char* store : {".profiles.json.", ".keychain.json.", ".tunnel.json."}) {
        const std::string_view prefix(store);
        // The prefix plus exactly six more characters: ".profiles.json." has 15, so a match has
        // 21. The stores themselves lack the leading dot and do not match.
        if (name.size() != prefix.size() + 6 || name.rfind(prefix, 0) != 0) continue;
        std::error_code ignored;
        if (it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
      }
    }
  }
}

}  // namespace

// Looks for a tunnel an earlier run left behind. Without a usable record, or with its process
// gone, the core is ready at once. Otherwise readiness waits until the extension has answered
// "attach" or failed to, so operations that wait for it do not run before the tunnel's state is
// known.
void FrameworkCore::reattach() {
  std::optional<RuntimeRecord> record;
  try {
    if (auto text = readPrivateFile(runtimePath)) {
      const Json json = platform::json::decodePlain(*text);
      // A pid that is not a whole number would be undefined when converted.
      if (!json.at("pid").is_number_integer()) throw std::invalid_argument("pid is not an integer");
      record = RuntimeRecord{json.at("pid").get<std::int64_t>(), json.at("socket").get<std::string>(),
                             json.at("profileIdentifier").get<std::string>(),
                             json.at("providerBundleIdentifier").get<std::string>()};
    }
  } catch (const std::exception&) {
    platform::logWarn("Tunnel runtime file is unreadable; ignoring it");
    removeRuntimeFile();
  }
  if (!record) {
    removeLeftovers(runFolder, netextFolder, "");
    readyCompleter.complete();
    return;
  }
  auto link = TunnelLink::reattach(*record, options.launchTimeout, linkCallbacks());
  // The recorded socket is spared only when a link was made; if the process is gone, its socket is
  // a leftover like the others.
  removeLeftovers(runFolder, netextFolder, link ? record->socket : "");
  if (!link) {
    removeRuntimeFile();
    readyCompleter.complete();
    return;
  }
  auto* raw = link.get();
  active = std::make_unique<Active>();
  active->profileId = record->profileIdentifier;
  active->bundleId = record->providerBundleIdentifier;
  active->link = std::move(link);
  std::weak_ptr<FrameworkCore> weak = weak_from_this();
  raw->attached().onComplete([weak, raw](const async::Future<Json>& done) {
    auto core = weak.lock();
    if (!core) return;
    // The process may have exited before it answered, and endActive has then cleared the tunnel.
    // Only the readiness is left to complete.
    if (!core->active || core->active->link.get() != raw) {
      core->readyCompleter.tryComplete();
      return;
    }
    std::optional<NEVPNStatus> status;
    bool simulatedTunnel = false;
    // The answer must carry the recorded pid. An error, another pid or an unknown status word all
    // leave `status` empty, which the next test takes as not ours.
    if (!done.hasError() && done.get().value("pid", std::int64_t{0}) == raw->pid()) {
      status = wire::statusNamed(done.get().value("status", std::string()));
      const auto flag = done.get().find("simulated");
      simulatedTunnel = flag != done.get().end() && flag->is_boolean() && flag->get<bool>();
    }
    if (!status) {
      // Not our extension any more (it ended, or the pid is another process's).
      core->active.reset();
      core->removeRuntimeFile();
    } else {
      core->updateStatus({core->active->profileId}, [&] { core->active->status = *status; });
      // A connect the last app process left under way gets its time-out now;
      // so does an extension that never got its start (the app ended between
      // starting it and asking it to connect).
      if (*status == NEVPNStatus::connecting || *status == NEVPNStatus::disconnected) {
        core->armConnectTimer();
        if (!simulatedTunnel) core->active->connectIo = async::Scheduler::current().beginIo();
      }
      // The running extension outlived its profile, for example because the profiles file could
      // not be read. No saved profile could control it, so it is stopped.
      if (!core->findProfile(core->active->profileId)) {
        core->stopActive();
      } else if (simulatedTunnel && !core->simulated) {
        // A demo's or a test's tunnel, found by a run that wants real ones:
        // it protects nothing, so it must not show as a tunnel.
        platform::logWarn("A simulated tunnel left by an earlier run is stopped");
        core->stopActive();
      }
    }
    // Comes last, so whoever waits for readiness finds the reattached tunnel's status already
    // settled.
    core->readyCompleter.tryComplete();
  });
}

// With no extension running there is nobody to tell, so the future is ready at once and not an
// error.
async::Future<void> FrameworkCore::sendToTunnel(const std::string& op) {
  if (!active || !active->link) return async::makeReadyFuture();
  return active->link->request(Json{{"op", op}, {"now", nowMicros()}}).then([](const Json&) {});
}

async::Future<void> FrameworkCore::tickTunnel() {
  if (!active || !active->link || active->stopping) return sendToTunnel("tick");
  // Counts ticks sent while an earlier one is unanswered. With a limit of 3, the first tick only
  // sets the flag, the second, third and fourth count 1, 2 and 3, and the fourth ends the tunnel.
  // An answer, even a late one, sets the count back to 0.
  if (active->tickOutstanding && ++active->missedTicks >= kMissedTicksOfAHungExtension) {
    platform::logWarn("Tunnel extension stopped answering; ending its tunnel");
    // Its end comes through the exit watch; until then we wait on it.
    awaitEnd();
    updateStatus({active->profileId}, [&] {
      active->stopping = true;
      active->status = NEVPNStatus::disconnecting;
    });
    active->link->kill();
    return async::makeReadyFuture();
  }
  active->tickOutstanding = true;
  std::weak_ptr<FrameworkCore> weak = weak_from_this();
  const auto* tunnel = active.get();
  // The pointer is compared first, so an answer that arrives after the tunnel has ended does not
  // reset the counters of the next one.
  return active->link->request(Json{{"op", "tick"}, {"now", nowMicros()}}).then([weak, tunnel](const Json&) {
    auto core = weak.lock();
    if (!core || core->active.get() != tunnel) return;
    core->active->tickOutstanding = false;
    core->active->missedTicks = 0;
  });
}

void FrameworkCore::armConnectTimer() {
  if (!active || !active->link) return;
  std::weak_ptr<FrameworkCore> weak = weak_from_this();
  const auto* tunnel = active.get();
  active->connectTimer = async::Timer::run(options.connectTimeout, [weak, tunnel] {
    auto core = weak.lock();
    if (!core || core->active.get() != tunnel || core->active->stopping) return;
    // Disconnected is included for a reattached extension that never got its start. It would
    // otherwise stay around without ever connecting.
    if (core->active->status != NEVPNStatus::connecting && core->active->status != NEVPNStatus::disconnected) return;
    platform::logWarn("Tunnel did not connect in time; stopping it");
    core->stopActive();
  });
}

async::Future<void> FrameworkCore::whenEnded() {
  // Waits for the next tunnel to end, not for all of them: endActive completes the waiters before
  // it launches a waiting start. With neither a tunnel nor a waiting start it is ready at once.
  if (!active && !pending) return async::makeReadyFuture();
  endWaiters.emplace_back();
  return endWaiters.back().future();
}

void FrameworkCore::sendProviderMessage(const std::string& id, const Data& message,
                                        NETunnelProviderSession::ResponseHandler handler) {
  if (auto failure = takeFailure(Operation::sendProviderMessage)) throw *failure;
  // Refused by throwing, in which case the handler is not called. After this point problems reach
  // the handler instead.
  if (!active || active->profileId != id || !active->link || active->stopping ||
      active->status == NEVPNStatus::disconnected) {
    throw Error::vpn(VpnErrorCode::tunnelNotRunning, "The VPN tunnel is not running");
  }
  Json request{{"op", "message"}, {"now", nowMicros()}, {"data", wire::base64(message)}};
  active->link->request(std::move(request)).onComplete([handler](const async::Future<Json>& done) {
    if (!handler) return;
    // Stays empty for a lost link, a reply without data, null data and malformed base64 alike, so
    // the handler cannot tell these apart.
    std::optional<Data> response;
    if (!done.hasError()) {
      const auto& reply = done.get();
      if (auto data = reply.find("data"); data != reply.end() && data->is_string()) {
        try {
          response = wire::fromBase64(data->get<std::string>());
        } catch (const std::exception&) {
        }
      }
    }
    handler(response);
  });
}

namespace {
// The framework in use, as a plain pointer that owns nothing. Being a local static, it is set up
// on first use, whatever the order in which other globals are made.
VpnFramework*& installed() {
  static VpnFramework* framework = nullptr;
  return framework;
}
std::unique_ptr<VpnFramework>& defaultFramework() {
  static std::unique_ptr<VpnFramework> framework;
  return framework;
}
}  // namespace

// Returns shared ownership, so the caller's core stays alive even if the framework ends while it
// is in use.
std::shared_ptr<FrameworkCore> currentCore() { return VpnFramework::current().core_; }

}  // namespace detail

// ---- VpnFramework ----------------------------------------------------------

VpnFramework::VpnFramework() : VpnFramework(Options{}) {}

VpnFramework::VpnFramework(Options options) : core_(std::make_shared<detail::FrameworkCore>(std::move(options))) {
  // start may throw, for example when a folder cannot be made. Installing this framework only
  // afterwards leaves the previous one current in that case.
  core_->start();
  previous_ = detail::installed();
  detail::installed() = this;
}

VpnFramework::~VpnFramework() {
  // Gives the place back to the framework before it: with A and then B made, ending B makes A
  // current again. previous_ does not own A, so frameworks have to end in the reverse order of
  // their making.
  if (detail::installed() == this) detail::installed() = previous_;
}

VpnFramework& VpnFramework::current() {
  // The result of make_unique is only kept alive here; the constructor itself sets installed(),
  // which the next line reads.
  if (!detail::installed()) detail::defaultFramework() = std::make_unique<VpnFramework>();
  return *detail::installed();
}

namespace {
// Has no work to do. Its address lies in the binary that holds this code, which is how dladdr
// finds that binary's file.
void anchor() {}
}  // namespace

std::map<std::string, ExtensionInfo> VpnFramework::defaultExtensions() {
  std::filesystem::path folder;
  Dl_info info{};
  // The extensions are looked for beside that binary. If the lookup fails the folder stays empty,
  // and the names become paths relative to the working directory.
  if (::dladdr(reinterpret_cast<void*>(&anchor), &info) && info.dli_fname) {
    folder = std::filesystem::path(info.dli_fname).parent_path();
  }
  return {
      {kOpenVpnExtensionBundleId, ExtensionInfo{folder / "selvane-openvpn-extension", kOpenVpnAppGroup}},
      {kWireGuardExtensionBundleId, ExtensionInfo{folder / "selvane-wireguard-extension", kWireGuardAppGroup}},
  };
}

Keychain& VpnFramework::keychain() { return *core_->keychain; }

async::Future<void> VpnFramework::ready() const { return core_->readyCompleter.future(); }

std::optional<RunningTunnel> VpnFramework::runningTunnel() const {
  const auto& active = core_->active;
  if (!active) return std::nullopt;
  // A tunnel without an extension process reports pid 0.
  return RunningTunnel{active->profileId, active->bundleId, active->link ? active->link->pid() : 0, active->status};
}

std::filesystem::path VpnFramework::profileFile() const { return core_->profilePath; }
std::filesystem::path VpnFramework::runtimeFile() const { return core_->runtimePath; }

void VpnFramework::failNext(Operation operation, std::optional<Error> error) {
  core_->failNext[operation].push_back(std::move(error));
}

// An empty error lifts the standing failure. In failNext the same argument queues one generic
// failure instead.
void VpnFramework::failAll(Operation operation, std::optional<Error> error) {
  if (error) {
    core_->failAll.insert_or_assign(operation, *error);
  } else {
    core_->failAll.erase(operation);
  }
}

void VpnFramework::clearFailures() {
  core_->failNext.clear();
  core_->failAll.clear();
}

void VpnFramework::setPermissionAnswer(PermissionAnswer answer) { core_->permissionAnswer = answer; }
int VpnFramework::permissionPromptCount() const { return core_->permissionPrompts; }
bool VpnFramework::permissionGranted() const { return core_->permissionGranted; }
void VpnFramework::setLoadAllOrder(LoadAllOrder order) { core_->loadAllOrder = order; }
// Read when a tunnel is launched, so a change does not affect one already running.
void VpnFramework::setScenario(std::optional<Scenario> scenario) { core_->scenario = scenario; }
bool VpnFramework::simulatedTunnels() const { return core_->simulated; }

// Unset, empty and "0" mean real tunnels, "1" means simulated ones without a chosen scenario, and
// "drop 3" means simulated ones with that scenario. Any other text is warned about and gives real
// tunnels, so a typing error does not quietly replace protection by a simulation.
std::optional<Simulation> simulationFromEnvironment() {
  const char* raw = std::getenv(kSimulatedTunnelsVariable);
  if (!raw) return std::nullopt;
  const std::string value(raw);
  if (value.empty() || value == "0") return std::nullopt;
  if (value == "1") return Simulation{};
  if (auto scenario = wire::scenarioNamed(value)) return Simulation{scenario};
  platform::logWarn(std::string(kSimulatedTunnelsVariable) +
                    " holds neither 1 nor a scenario (succeed, fail-auth, stall, drop N, reassert N); tunnels are real");
  return std::nullopt;
}
const std::vector<Operation>& VpnFramework::calls() const { return core_->calls; }

int VpnFramework::callCount(Operation operation) const {
  return static_cast<int>(std::count(core_->calls.begin(), core_->calls.end(), operation));
}

async::Future<void> VpnFramework::tick() { return core_->tickTunnel(); }
// This future and the two below complete with the extension's reply. The status that results
// arrives separately, through onTunnelStatus.
async::Future<void> VpnFramework::dropTunnel() { return core_->sendToTunnel("drop"); }
async::Future<void> VpnFramework::reassertTunnel() { return core_->sendToTunnel("reassert"); }
async::Future<void> VpnFramework::stallTunnel() { return core_->sendToTunnel("stall"); }

async::Future<void> VpnFramework::killTunnelProcess() {
  auto& active = core_->active;
  if (!active || !active->link) return async::makeReadyFuture();
  active->endIo = async::Scheduler::current().beginIo();
  // The waiter is registered before the kill. `stopping` is left unset, so the end looks like a
  // crash: endActive takes the status straight to disconnected, without disconnecting in between.
  auto ended = core_->whenEnded();
  active->link->kill();
  return ended;
}

async::Future<void> VpnFramework::stopAllTunnels() {
  if (core_->pending && !core_->active) {
    // Copied, because the change resets the `pending` that holds it.
    const auto id = core_->pending->profileId;
    core_->updateStatus({id}, [&] { core_->pending.reset(); });
  }
  // With nothing running or waiting this is ready at once, and stopActive returns without doing
  // anything.
  auto ended = core_->whenEnded();
  core_->stopActive();
  return ended;
}

// Holds until the next updateStatus for this profile, which erases it. The notice goes out even if
// the status is the same as before.
void VpnFramework::forceStatus(const NEVPNManager& manager, NEVPNStatus status) {
  core_->forced[manager.profileIdentifier()] = status;
  core_->postStatusChange(manager.profileIdentifier());
}

}  // namespace selvane::netext
