#pragma once

// The persisted settings the screens share: the three switches, the favourite
// nodes and the selected node.
//
// Each notifier starts from its fixed initial value and reads the stored one
// right after it is made, without anyone waiting. A change the user makes
// before that read lands wins: the late read does not take it back.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/api/vpn_server.h"
#include "app/core/providers/preferences_access.h"
#include "toolkit/async/future.h"
#include "toolkit/state/provider.h"

namespace selvane::app {

class BooleanSettingNotifier : public state::StateNotifier<bool> {
  struct Token {};

 public:
  static std::shared_ptr<BooleanSettingNotifier> create(std::string key, bool defaultValue,
                                                        OpenPreferences open = {});
  BooleanSettingNotifier(Token, std::string key, bool defaultValue, OpenPreferences open);

  const std::string& key() const { return key_; }
  bool defaultValue() const { return defaultValue_; }

  // Flips the state, then stores it. A store failure reaches the caller after
  // the state has changed.
  async::Future<void> toggle();
  // Sets the state, then stores it (failures as toggle).
  async::Future<void> setValue(bool value);
  // Completes once the stored value has been read, or reading has failed.
  async::Future<void> loaded() const { return loaded_.future(); }

 private:
  static async::Future<void> load(std::weak_ptr<BooleanSettingNotifier> weak, OpenPreferences open, std::string key,
                                  async::Completer<void> loaded);
  async::Future<void> store(bool value);

  std::string key_;
  bool defaultValue_;
  OpenPreferences open_;
  async::Completer<void> loaded_;
  bool changed_ = false;
};

// Favourite node ids in the order they were added.
class FavoriteServersNotifier : public state::StateNotifier<std::vector<std::string>> {
  struct Token {};

 public:
  static constexpr const char* kPreferenceKey = "favorite_servers";

  static std::shared_ptr<FavoriteServersNotifier> create(OpenPreferences open = {});
  FavoriteServersNotifier(Token, OpenPreferences open);

  bool isFavorite(const std::string& id) const;
  // Removes `id` when present, else adds it last; then stores the whole list.
  async::Future<void> toggleFavorite(std::string id);

 private:
  static async::Future<void> load(std::weak_ptr<FavoriteServersNotifier> weak, OpenPreferences open);
  OpenPreferences open_;
  bool changed_ = false;
};

// The node the user picked, or none. The stored id is only read back by the
// home screen once the node list is loaded (getPersistedServerId).
class CurrentServerNotifier : public state::StateNotifier<std::optional<VpnServer>> {
  struct Token {};

 public:
  static constexpr const char* kPreferenceKey = "current_server_id";

  static std::shared_ptr<CurrentServerNotifier> create(OpenPreferences open = {});
  CurrentServerNotifier(Token, OpenPreferences open);

  // Sets the state, then stores the node's id (none: removes it). A store
  // failure reaches the caller after the state has changed.
  async::Future<void> setServer(std::optional<VpnServer> server);
  async::Future<std::optional<std::string>> getPersistedServerId();

 private:
  static async::Future<void> logPersisted(OpenPreferences open);
  OpenPreferences open_;
};

extern const state::StateNotifierProvider<BooleanSettingNotifier> autoConnectProvider;  // "auto_connect", false
extern const state::StateNotifierProvider<BooleanSettingNotifier> killSwitchProvider;   // "kill_switch", false
// true: UDP, false: TCP ("use_udp_protocol", true).
extern const state::StateNotifierProvider<BooleanSettingNotifier> protocolProvider;
extern const state::StateNotifierProvider<FavoriteServersNotifier> favoriteServersProvider;
extern const state::StateNotifierProvider<CurrentServerNotifier> currentServerProvider;

}  // namespace selvane::app
