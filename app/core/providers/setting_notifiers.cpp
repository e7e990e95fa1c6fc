/*
 * Keeps settings in memory and writes each change to the preferences store. The create functions
 * settle which store to use, build the notifier and start a read that nobody awaits. For switches
 * and favourites that read sets the state unless changed_ shows that a change came first; for the
 * selected node it only logs the stored id. Changes set the state first and then open the store
 * and write, so screens do not wait for storage.
 */
#include "app/core/providers/setting_notifiers.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/storage/preferences.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {

// ---- switches ---------------------------------------------------------------

std::shared_ptr<BooleanSettingNotifier> BooleanSettingNotifier::create(std::string key, bool defaultValue,
                                                                       OpenPreferences open) {
  // Resolved first because both the notifier and the read need an opener that can be called.
  open = preferencesOrDefault(std::move(open));
  auto notifier = std::make_shared<BooleanSettingNotifier>(Token{}, key, defaultValue, open);
  // load takes the notifier as a weak pointer, so a slow read does not keep an abandoned one
  // alive.
  async::unawaited(load(notifier, std::move(open), std::move(key), notifier->loaded_), "BooleanSettingNotifier load");
  return notifier;
}

BooleanSettingNotifier::BooleanSettingNotifier(Token, std::string key, bool defaultValue, OpenPreferences open)
    : state::StateNotifier<bool>(defaultValue), key_(std::move(key)), defaultValue_(defaultValue),
      open_(std::move(open)) {}

// Works on its own copies of the key, opener and completer, so loaded() completes even if the
// notifier goes away while the store opens.
async::Future<void> BooleanSettingNotifier::load(std::weak_ptr<BooleanSettingNotifier> weak, OpenPreferences open,
                                                 std::string key, async::Completer<void> loaded) {
  try {
    platform::Preferences* preferences = co_await open();
    auto self = weak.lock();
    // Checked after the wait, since the notifier may have been released, disposed or changed by
    // then. A missing value gives the default.
    if (self && self->mounted() && !self->changed_) {
      self->setState(preferences->getBool(key).value_or(self->defaultValue_));
    }
    loaded.tryComplete();
  } catch (...) {
    // The state stays as it was; the failure is reported, not hidden.
    loaded.tryComplete();
    throw;
  }
}

// Flips the value held now, loaded or not: with a default of false and a stored true, a toggle
// before the read lands gives true, and the read then leaves it alone.
async::Future<void> BooleanSettingNotifier::toggle() { return setValue(!state()); }

async::Future<void> BooleanSettingNotifier::setValue(bool value) {
  // Marked before the state is set, so a read that finishes from here on cannot overwrite the new
  // value.
  changed_ = true;
  setState(value);
  return store(value);
}

async::Future<void> BooleanSettingNotifier::store(bool value) {
  // key_ and open_ belong to the notifier and key_ is read after a wait, so the coroutine must
  // keep it alive.
  auto self = keepAlive(this);
  platform::Preferences* preferences = co_await open_();
  co_await preferences->setBool(key_, value);
}

// ---- favourites -------------------------------------------------------------

std::shared_ptr<FavoriteServersNotifier> FavoriteServersNotifier::create(OpenPreferences open) {
  open = preferencesOrDefault(std::move(open));
  auto notifier = std::make_shared<FavoriteServersNotifier>(Token{}, open);
  async::unawaited(load(notifier, std::move(open)), "FavoriteServersNotifier load");
  return notifier;
}

FavoriteServersNotifier::FavoriteServersNotifier(Token, OpenPreferences open)
    : state::StateNotifier<std::vector<std::string>>({}), open_(std::move(open)) {}

// Stored duplicates are dropped with the first place kept: a, b, a loads as a, b. A missing key
// gives an empty list, while a value of another type throws and leaves the state as it was.
async::Future<void> FavoriteServersNotifier::load(std::weak_ptr<FavoriteServersNotifier> weak, OpenPreferences open) {
  platform::Preferences* preferences = co_await open();
  std::vector<std::string> ids;
  if (auto stored = preferences->getStringList(kPreferenceKey)) {
    for (auto& id : *stored) {
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    }
  } else if (preferences->containsKey(kPreferenceKey)) {
    throw std::runtime_error(std::string("\"") + kPreferenceKey + "\" is not a list of texts");
  }
  auto self = weak.lock();
  // The same guard as for the switches: a favourite toggled during the read outweighs the stored
  // list.
  if (!self || !self->mounted() || self->changed_) co_return;
  self->setState(std::move(ids));
}

bool FavoriteServersNotifier::isFavorite(const std::string& id) const {
  return std::find(state().begin(), state().end(), id) != state().end();
}

async::Future<void> FavoriteServersNotifier::toggleFavorite(std::string id) {
  auto self = keepAlive(this);
  // Edits a copy, which the coroutine keeps for the write below. A toggle made during the wait
  // therefore does not alter what this call stores.
  std::vector<std::string> next = state();
  auto found = std::find(next.begin(), next.end(), id);
  if (found != next.end()) {
    next.erase(found);
  } else {
    next.push_back(id);
  }
  changed_ = true;
  setState(next);
  platform::Preferences* preferences = co_await open_();
  co_await preferences->setStringList(kPreferenceKey, next);
}

// ---- selected node ----------------------------------------------------------

std::shared_ptr<CurrentServerNotifier> CurrentServerNotifier::create(OpenPreferences open) {
  open = preferencesOrDefault(std::move(open));
  auto notifier = std::make_shared<CurrentServerNotifier>(Token{}, open);
  // The read gets no notifier, only the opener, so it cannot select a node; the state stays empty
  // until setServer is called.
  async::unawaited(logPersisted(std::move(open)), "CurrentServerNotifier load");
  return notifier;
}

CurrentServerNotifier::CurrentServerNotifier(Token, OpenPreferences open)
    : state::StateNotifier<std::optional<VpnServer>>(std::nullopt), open_(std::move(open)) {}

async::Future<void> CurrentServerNotifier::logPersisted(OpenPreferences open) {
  try {
    platform::Preferences* preferences = co_await open();
    if (auto id = preferences->getString(kPreferenceKey)) debugPrint("📋 Found persisted server ID: " + *id);
  } catch (...) {
    // Ends here instead of going on to the unawaited call, as the read serves only the log.
    debugPrint("❌ Error loading persisted server: " + describeException(std::current_exception()));
  }
}

// The node is taken by value because its id and name are needed after the waits. Clearing removes
// the key rather than storing an empty id, so getPersistedServerId then returns none.
async::Future<void> CurrentServerNotifier::setServer(std::optional<VpnServer> server) {
  auto self = keepAlive(this);
  setState(server);
  platform::Preferences* preferences = co_await open_();
  if (server) {
    co_await preferences->setString(kPreferenceKey, server->id);
    debugPrint("💾 Server saved: " + server->name);
  } else {
    co_await preferences->remove(kPreferenceKey);
    debugPrint("🗑️ Server selection cleared");
  }
}

// Reads the store on each call and leaves the state alone; turning the id into a node is up to the
// caller. A failure to open the store reaches the caller.
async::Future<std::optional<std::string>> CurrentServerNotifier::getPersistedServerId() {
  auto self = keepAlive(this);
  platform::Preferences* preferences = co_await open_();
  co_return preferences->getString(kPreferenceKey);
}

// ---- providers --------------------------------------------------------------

const state::StateNotifierProvider<BooleanSettingNotifier> autoConnectProvider(
    [](state::Ref) { return BooleanSettingNotifier::create("auto_connect", false); }, "autoConnectProvider");
// Each switch has its own key and notifier, so loading or changing one leaves the others alone.
const state::StateNotifierProvider<BooleanSettingNotifier> killSwitchProvider(
    [](state::Ref) { return BooleanSettingNotifier::create("kill_switch", false); }, "killSwitchProvider");
const state::StateNotifierProvider<BooleanSettingNotifier> protocolProvider(
    [](state::Ref) { return BooleanSettingNotifier::create("use_udp_protocol", true); }, "protocolProvider");
const state::StateNotifierProvider<FavoriteServersNotifier> favoriteServersProvider(
    [](state::Ref) { return FavoriteServersNotifier::create(); }, "favoriteServersProvider");
const state::StateNotifierProvider<CurrentServerNotifier> currentServerProvider(
    [](state::Ref) { return CurrentServerNotifier::create(); }, "currentServerProvider");

}  // namespace selvane::app
