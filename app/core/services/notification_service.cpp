/*
 * Keeps the user's notification inbox and connects it to push messages. For a signed-in user the
 * inbox comes from the backend, is overlaid with the read and deleted marks kept on this device,
 * and is copied to the preferences; that copy serves when the backend gives no usable answer or
 * nobody is signed in. initialize reads the admin switches, sets up push and installs the
 * listeners through which foreground messages enter the inbox and appear as local notifications.
 * Changes go out on one broadcast stream. The work runs in coroutines that share one State object.
 */
#include "app/core/services/notification_service.h"

#include <QUrl>
#include <algorithm>
#include <chrono>

#include "app/core/api/api_service.h"
#include "app/core/config/app_config.h"
#include "app/core/models/untrusted_text.h"
#include "app/core/services/inbox_device_marks.h"
#include "app/services/notification_user_id.h"
#include "platform/device/device_id.h"
#include "platform/identity/identity_service.h"
#include "platform/instance_slot.h"
#include "platform/json/json_read.h"
#include "platform/logging/log.h"
#include "platform/notifications/local_notifications.h"
#include "platform/push/push_messaging.h"
#include "platform/storage/preferences.h"
#include "platform/storage/secure_store.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {

namespace http = platform::http;
namespace js = platform::json;
using Json = nlohmann::ordered_json;
using Inbox = NotificationService::Inbox;

// Held by shared_ptr so that a coroutine still waiting keeps it alive after the service is
// destroyed. Listeners stored in `subscriptions` must capture it weakly, since a strong pointer
// there would make the state own itself. A dependency pointer left null selects the process-wide
// instance at each use.
struct NotificationService::State : std::enable_shared_from_this<State> {
  Dependencies deps;
  bool initialized = false;
  bool notificationsEnabled = true;
  bool firebaseEnabled = true;
  http::HttpClient client;
  async::StreamController<Inbox> controller = async::StreamController<Inbox>::broadcast();
  std::vector<async::StreamSubscription> subscriptions;
  int nextLocalId = 1000;

  platform::PushMessaging& push() { return deps.push ? *deps.push : platform::PushMessaging::instance(); }
  platform::LocalNotifications& local() {
    return deps.notifications ? *deps.notifications : platform::LocalNotifications::instance();
  }
  platform::identity::IdentityService& identity() {
    return deps.identity ? *deps.identity : platform::identity::IdentityService::instance();
  }
  platform::VendorIdentifier& vendor() { return deps.vendor ? *deps.vendor : platform::VendorIdentifier::instance(); }
};

namespace {

using NotificationStatePtr = std::shared_ptr<NotificationService::State>;

// One opener for the whole process, not per service, so it survives resetInstance and
// overrideInstance. Until setRouteOpener is called it is empty and openInbox does nothing.
NotificationService::RouteOpener& routeOpener() {
  static NotificationService::RouteOpener opener;
  return opener;
}

void openInbox() {
  if (routeOpener()) routeOpener()(NotificationService::kInboxRoute);
}

// One path segment, percent-encoded: an id never adds a segment of its own.
std::string segment(const std::string& text) {
  // For example "a/b" becomes "a%2Fb" and stays one segment of the inbox path.
  return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

std::string inboxPath(const std::string& userId) { return "/api/v1/notifications/user/" + segment(userId); }

std::string inboxText(const Inbox& inbox) {
  Json list = Json::array();
  for (const auto& entry : inbox) list.push_back(entry.toJson());
  return list.dump();
}

// The request's client on the base URL in force now (it may have moved since
// the last request).
http::HttpClient& clientNow(const NotificationStatePtr& state) {
  state->client.setBaseUrl(AppConfig::apiBaseUrl());
  state->client.setHeader("X-API-Token", AppConfig::apiKey());
  return state->client;
}

// Never fails its caller: a missing copy and an unreadable one both give an empty inbox. One entry
// that throws discards the whole list, as the entries read so far are not returned.
async::Future<Inbox> readLocal(NotificationStatePtr state) {
  try {
    platform::Preferences* preferences = co_await state->deps.open();
    auto text = preferences->getString(NotificationService::kInboxKey);
    if (!text) co_return Inbox{};
    Inbox inbox;
    const Json stored = js::decode(*text);
    for (const Json& item : js::expectList(stored)) inbox.push_back(AppNotification::fromJson(item));
    co_return inbox;
  } catch (...) {
    platform::logWarn("Stored inbox not readable: " + describeException(std::current_exception()));
    co_return Inbox{};
  }
}

// Replaces the whole stored list. Errors pass to the caller, and the callers differ: getInbox
// ignores them, saveEntry logs them and deleteNotification lets them through.
async::Future<void> writeLocal(NotificationStatePtr state, Inbox inbox) {
  platform::Preferences* preferences = co_await state->deps.open();
  co_await preferences->setString(NotificationService::kInboxKey, inboxText(inbox));
}

// The two kinds of empty result differ: nullopt means no usable answer, and getInbox falls back to
// the stored copy, while an empty Inbox is a real answer that replaces that copy.
async::Future<std::optional<Inbox>> readServer(NotificationStatePtr state, std::string userId) {
  try {
    auto headers = co_await ApiService::authHeader();
    auto response = co_await clientNow(state).get(inboxPath(userId), {}, headers);
    const Json& body = response.body;
    // The order matters: `body` is const, and indexing a const JSON object with a key it lacks is
    // undefined, so the presence of "success" is checked before it is read. Only the boolean true
    // passes; the text "true" does not.
    if (response.statusCode != 200 || !body.is_object() || js::member(body, "success") == nullptr ||
        body["success"] != true) {
      co_return std::nullopt;
    }
    Json data = body.contains("data") ? body["data"] : Json(nullptr);
    // The list may be "data" itself or sit under "notifications" inside it. With {"success":true}
    // alone, `data` stays null and becomes an empty list on the next line.
    if (data.is_object()) data = data.contains("notifications") ? data["notifications"] : Json(nullptr);
    if (data.is_null()) data = Json::array();
    Inbox inbox;
    for (const Json& item : js::expectList(data)) inbox.push_back(AppNotification::fromJson(item));
    co_return inbox;
  } catch (...) {
    platform::logWarn("Inbox not fetched, the stored copy serves: " + describeException(std::current_exception()));
    co_return std::nullopt;
  }
}

// The marks made on this device over `user`'s inbox (none when they are
// another user's or cannot be read).
async::Future<InboxDeviceMarks> readMarks(NotificationStatePtr state, std::string user) {
  InboxDeviceMarks marks;
  try {
    platform::Preferences* preferences = co_await state->deps.open();
    if (auto text = preferences->getString(InboxDeviceMarks::kPreferenceKey)) marks = InboxDeviceMarks::fromText(*text);
  } catch (...) {
    // No marks: the server's list as it is.
  }
  co_return marks.forUser(user);
}

// There is one stored value for marks, so writing the current user's marks replaces those of
// whoever used the device before.
async::Future<void> writeMarks(NotificationStatePtr state, InboxDeviceMarks marks) {
  platform::Preferences* preferences = co_await state->deps.open();
  co_await preferences->setString(InboxDeviceMarks::kPreferenceKey, marks.toText());
}

// Reading also writes: a successful fetch overwrites the stored copy, so an entry held only on
// this device lasts until the next one. Marks are applied before the copy is written, so the
// fallback shows the same read and deleted state as the live list.
async::Future<Inbox> getInbox(NotificationStatePtr state) {
  if (auto userId = NotificationUserId::current()) {
    std::optional<Inbox> inbox = co_await readServer(state, *userId);
    if (inbox) {
      // The backend's list is read only: what was read or deleted here stays so.
      const InboxDeviceMarks marks = co_await readMarks(state, *userId);
      *inbox = marks.applyTo(std::move(*inbox));
      try {
        co_await writeLocal(state, *inbox);
      } catch (...) {
        // The copy is only a fallback.
      }
      co_return *inbox;
    }
  }
  co_return co_await readLocal(state);
}

// Starts from getInbox, so the entry is put in front of the freshest list available. A failure is
// logged and not passed on, and then the stream gets no event.
async::Future<void> saveEntry(NotificationStatePtr state, AppNotification entry) {
  try {
    Inbox inbox = co_await getInbox(state);
    inbox.insert(inbox.begin(), std::move(entry));
    // New entries go in front, so the cap drops entries from the far end of the list.
    if (inbox.size() > NotificationService::kInboxCap) inbox.resize(NotificationService::kInboxCap);
    co_await writeLocal(state, inbox);
    state->controller.add(inbox);
  } catch (...) {
    platform::logWarn("Notification not kept in the inbox: " + describeException(std::current_exception()));
  }
}

// Both switches default to on: a flag that is absent, or a fetch that fails, does not turn
// notifications off.
async::Future<void> checkAdminSettings(NotificationStatePtr state) {
  bool notifications = true;
  bool firebase = true;
  try {
    auto fetch = state->deps.notificationSettings;
    Json reply = co_await fetch();
    notifications = js::strictBool(reply, "notifications_enabled").value_or(true);
    firebase = js::strictBool(reply, "firebase_enabled").value_or(true);
  } catch (...) {
    platform::logWarn("Notification settings not fetched, both stay on: " +
                      describeException(std::current_exception()));
    // The first flag may already have been read when the second one throws. Without this reset, a
    // reply that failed halfway could leave notifications off and push on.
    notifications = firebase = true;
  }
  state->notificationsEnabled = notifications;
  state->firebaseEnabled = firebase;
}

// Neither an absent nor an empty stored id counts as usable under this rule. The callers still
// replace an empty result with "unknown" before registering a token.
async::Future<std::string> deviceId(NotificationStatePtr state) {
  platform::Preferences* preferences = co_await state->deps.open();
  platform::DeviceIdRule rule;
  rule.fallback = "unknown_ios";
  rule.emptyIsMissing = true;
  co_return co_await platform::readOrCreateDeviceId(*preferences, state->vendor(), rule);
}

// Token registration takes its user from the identity service, while the inbox paths use
// NotificationUserId. Without a signed-in user the token is registered with no user id.
std::optional<std::string> identityUserId(const NotificationStatePtr& state) {
  if (auto user = state->identity().currentUser()) return user->uid;
  return std::nullopt;
}

// Runs unawaited from a listener, so it takes the state weakly and locks it once: it either ends
// at once because the service's state is gone, or holds the state until registration finishes.
async::Future<void> registerRefreshedToken(std::weak_ptr<NotificationService::State> weak, std::string token) {
  auto state = weak.lock();
  if (!state) co_return;
  try {
    // Stored before the network call, so the new token is kept on the device even when its
    // registration fails.
    co_await platform::SecureStore::instance().write(NotificationService::kTokenKey, token);
    const auto user = identityUserId(state);
    std::string device = co_await deviceId(state);
    if (device.empty()) device = "unknown";
    auto registerToken = state->deps.registerToken;
    co_await registerToken(token, device, user);
  } catch (...) {
    debugPrint("⚠️ FCM token refresh registration failed: " + describeException(std::current_exception()));
  }
}

// Never fails its caller, so initializeState goes on without a token. A null token skips only the
// registration: the topic and the refresh listener still follow, and a token that arrives later is
// registered through that listener. An exception from fetching, storing or registering the token
// skips both.
async::Future<void> handleTokenRegistration(NotificationStatePtr state) {
  try {
    std::optional<std::string> token = co_await state->push().getToken();
    if (token) {
      co_await platform::SecureStore::instance().write(NotificationService::kTokenKey, *token);
      std::string device = co_await deviceId(state);
      if (device.empty()) device = "unknown";
      const std::optional<std::string> user = identityUserId(state);
      auto registerToken = state->deps.registerToken;
      co_await registerToken(*token, device, user);
    }
    // Has its own try block so that a failed topic subscription does not cost the refresh listener
    // below.
    try {
      co_await state->push().subscribeToTopic(NotificationService::kTopic);
    } catch (...) {
      platform::logWarn("Push topic not subscribed: " + describeException(std::current_exception()));
    }
    std::weak_ptr<NotificationService::State> weak = state;
    state->subscriptions.push_back(state->push().onTokenRefresh().listen([weak](const std::string& next) {
      async::unawaited(registerRefreshedToken(weak, next), "push token refresh");
    }));
  } catch (...) {
    // No token, no topic and no refresh listener in this process.
  }
}

// Requires message.notification to be set, which handleForegroundMessage checks. The message is
// taken by value because `part` refers into it across the await.
async::Future<void> showLocal(NotificationStatePtr state, platform::RemoteMessage message) {
  const platform::RemoteNotification& part = *message.notification;
  auto typeOf = message.data.find("type");
  const std::string type = typeOf == message.data.end() ? "general" : typeOf->second;
  platform::NotificationDetails details;
  // The "type" text picks the channel: "security" gets the highest importance used here, while a
  // missing type or an unlisted one such as "news" lands in the general channel.
  if (type == "vpn_connection") {
    details.channelId = "vpn_channel";
    details.channelName = "VPN Notifications";
    details.channelDescription = "VPN connection status";
    details.importance = platform::NotificationImportance::high;
  } else if (type == "security") {
    details.channelId = "security_channel";
    details.channelName = "Security Alerts";
    details.channelDescription = "Security notifications";
    details.importance = platform::NotificationImportance::max;
  } else {
    details.channelId = "general_channel";
    details.channelName = "General Notifications";
    details.channelDescription = "General app notifications";
    details.importance = platform::NotificationImportance::high;
  }
  details.presentAlert = true;
  details.presentSound = true;
  details.presentBadge = false;
  // All data entries travel as one JSON object of texts, the form onNotificationTapped checks for
  // when the payload comes back.
  Json payload = Json::object();
  for (const auto& [key, value] : message.data) payload[key] = value;
  // Only the displayed texts are cleaned, the title as one line and the body with line breaks
  // allowed. An absent text stays absent and does not become an empty one.
  auto clean = [](const std::optional<std::string>& text, bool multiline) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    return cleanUntrustedText(*text, multiline);
  };
  co_await state->local().show(state->nextLocalId++, clean(part.title, false), clean(part.body, true), details,
                               payload.dump());
}

// Storing and showing are separate steps: a failure while storing is logged and the notification
// is still shown.
async::Future<void> handleForegroundMessage(NotificationStatePtr state, platform::RemoteMessage message) {
  try {
    AppNotification entry;
    // A message without an id gets the current time in milliseconds, because marking and deleting
    // find entries by id.
    entry.id = message.messageId ? *message.messageId
                                 : std::to_string(platform::DateTime::now().millisecondsSinceEpoch());
    auto dataText = [&](const char* key) -> std::optional<std::string> {
      auto it = message.data.find(key);
      return it == message.data.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    const auto* part = message.notification ? &*message.notification : nullptr;
    // The notification part wins over the data entry, which wins over the fixed text. A title that
    // is present but empty counts as present and is not replaced.
    entry.title = cleanUntrustedText(part && part->title ? *part->title : dataText("title").value_or("Notification"));
    entry.body = cleanUntrustedText(part && part->body ? *part->body : dataText("body").value_or(""), true);
    entry.type = dataText("type").value_or("general");
    entry.createdAt = platform::DateTime::now();
    Json data = Json::object();
    for (const auto& [key, value] : message.data) data[key] = value;
    entry.data = data;
    co_await saveEntry(state, entry);
    // saveEntry has already sent its own list; this second event carries the inbox as read again,
    // which for a signed-in user is the backend's list when it answers.
    state->controller.add(co_await getInbox(state));
  } catch (...) {
    platform::logWarn("Push message not kept: " + describeException(std::current_exception()));
  }
  // A message with data only is kept in the inbox without being displayed.
  if (!message.notification) co_return;
  co_await showLocal(state, message);
}

// The inbox is opened before the payload is looked at, so a missing or unreadable payload cannot
// stop it.
void onNotificationTapped(const platform::NotificationResponse& response) {
  openInbox();
  if (!response.payload) return;
  try {
    // Only a map of texts is a payload of ours; anything else is ignored.
    Json payload = js::decode(*response.payload);
    if (!payload.is_object()) return;
    for (const auto& [key, value] : payload.items()) {
      if (!value.is_string()) return;
    }
  } catch (...) {
    // A payload that is not ours only opens the inbox.
  }
}

// The admin switches come first because they decide whether any push setup runs, including the
// permission prompt. A throw on the way leaves `initialized` false, so a later call goes through
// the whole sequence again.
async::Future<void> initializeState(NotificationStatePtr state) {
  if (state->initialized) co_return;
  co_await checkAdminSettings(state);
  if (state->notificationsEnabled && state->firebaseEnabled) {
    platform::NotificationInitializationSettings settings;
    settings.requestAlertPermission = true;
    settings.requestSoundPermission = true;
    settings.requestBadgePermission = true;
    try {
      co_await state->local().initialize(settings, onNotificationTapped);
    } catch (...) {
      // Errors that isToleratedPushSetupError recognises do not stop the setup; any other one ends
      // initialization and reaches the caller.
      if (!isToleratedPushSetupError(describeException(std::current_exception()))) throw;
    }
    co_await state->push().setForegroundPresentationOptions(true, false, true);
    platform::PushPermissionRequest request;
    request.alert = true;
    request.sound = true;
    request.badge = false;
    const auto status = co_await state->push().requestPermission(request);
    // Only an outright denial stops here. It comes before token registration, so no token is
    // fetched or registered in this run after a refusal.
    if (status == platform::PushAuthorizationStatus::denied) {
      throw std::runtime_error("Notification permissions denied");
    }
    co_await handleTokenRegistration(state);
    std::weak_ptr<NotificationService::State> weak = state;
    state->subscriptions.push_back(state->push().onMessage().listen([weak](const platform::RemoteMessage& message) {
      if (auto s = weak.lock()) async::unawaited(handleForegroundMessage(s, message), "push message");
    }));
    state->subscriptions.push_back(
        state->push().onMessageOpenedApp().listen([](const platform::RemoteMessage&) { openInbox(); }));
    // A push that started the app leads nowhere further.
    async::unawaited(state->push().getInitialMessage(), "push launch message");
  }
  // Also set when the switches are off. Since a second call returns at once, a switch turned on
  // later takes effect only with a new service object.
  state->initialized = true;
}

}  // namespace

// A case-sensitive search anywhere in the text: "plugin not found" is tolerated, "Plugin not
// found" is not.
bool isToleratedPushSetupError(const std::string& text) {
  return text.find("TypeToken") != std::string::npos || text.find("Gson") != std::string::npos ||
         text.find("plugin") != std::string::npos;
}

NotificationService& NotificationService::instance() {
  return platform::instanceOrMake<NotificationService>();
}

void NotificationService::resetInstance() { platform::instanceSlot<NotificationService>().reset(); }

void NotificationService::overrideInstance(std::unique_ptr<NotificationService> service) {
  platform::instanceSlot<NotificationService>() = std::move(service);
}

void NotificationService::setRouteOpener(RouteOpener opener) { routeOpener() = std::move(opener); }

NotificationService::NotificationService() : NotificationService(Dependencies{}) {}

// Fills in what the caller left out, so the rest of the code can call these functions without
// checking them. The default functions look up ApiService when they are called, not here, and
// therefore use the instance in place at that time.
NotificationService::NotificationService(Dependencies dependencies) : state_(std::make_shared<State>()) {
  state_->deps = std::move(dependencies);
  state_->deps.open = preferencesOrDefault(std::move(state_->deps.open));
  if (!state_->deps.notificationSettings) {
    state_->deps.notificationSettings = [] { return ApiService::instance().getNotificationSettings(); };
  }
  if (!state_->deps.registerToken) {
    state_->deps.registerToken = [](std::string token, std::string device, std::optional<std::string> user) {
      return ApiService::instance().registerFcmToken(std::move(token), std::move(device), std::move(user));
    };
  }
  // No base URL is set here, because clientNow sets it before each request.
  http::HttpClientOptions options;
  options.connectTimeout = std::chrono::seconds(10);
  options.receiveTimeout = std::chrono::seconds(10);
  options.headers = http::HttpHeaders{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  state_->client = http::HttpClient(options);
}

// Coroutines already running hold their own pointer to the state, so they can outlive this object,
// but they then find the client closed.
NotificationService::~NotificationService() {
  state_->subscriptions.clear();
  state_->client.close();
}

async::Future<void> NotificationService::initialize() { return initializeState(state_); }
bool NotificationService::isInitialized() const { return state_->initialized; }
bool NotificationService::notificationsEnabled() const { return state_->notificationsEnabled; }
bool NotificationService::firebaseEnabled() const { return state_->firebaseEnabled; }
std::optional<std::string> NotificationService::userId() const { return NotificationUserId::current(); }

async::Future<Inbox> NotificationService::getNotifications() { return getInbox(state_); }

async::Future<void> NotificationService::saveNotification(AppNotification entry) {
  return saveEntry(state_, std::move(entry));
}

async::Future<void> NotificationService::markNotificationAsRead(std::string id) {
  // The copy lives in the coroutine, which from here on does not touch `this` and so may outlast
  // the service. The other member coroutines do the same.
  auto state = state_;
  try {
    Inbox inbox = co_await getInbox(state);
    auto found = std::find_if(inbox.begin(), inbox.end(), [&](const AppNotification& n) { return n.id == id; });
    // An unknown id changes neither the stored list nor the marks.
    if (found == inbox.end()) co_return;
    *found = found->copyWith();
    co_await writeLocal(state, inbox);
    // The next fetch replaces the stored copy, so for a signed-in user the mark is what keeps the
    // entry read. Without a user the stored copy is the only list and is enough.
    if (auto user = NotificationUserId::current()) {
      InboxDeviceMarks marks = co_await readMarks(state, *user);
      marks.noteRead(id);
      co_await writeMarks(state, std::move(marks));
    }
  } catch (...) {
    platform::logWarn("Notification not marked as read: " + describeException(std::current_exception()));
  }
}

// Unlike marking as read, this passes storage errors to the caller. The stream event comes last,
// so listeners hear of the deletion only once the list and the mark are stored. An id not in the
// list is still noted as deleted.
async::Future<void> NotificationService::deleteNotification(std::string id) {
  auto state = state_;
  Inbox inbox = co_await getInbox(state);
  std::erase_if(inbox, [&](const AppNotification& n) { return n.id == id; });
  co_await writeLocal(state, inbox);
  if (auto user = NotificationUserId::current()) {
    InboxDeviceMarks marks = co_await readMarks(state, *user);
    marks.noteDeleted(id);
    co_await writeMarks(state, std::move(marks));
  }
  state->controller.add(inbox);
}

async::Future<void> NotificationService::deleteAllNotifications() {
  auto state = state_;
  const std::optional<std::string> user = NotificationUserId::current();
  // For a signed-in user the local copy is the list last read from the
  // backend: those entries stay deleted; later ones are news.
  const Inbox shown = user ? co_await readLocal(state) : Inbox{};
  platform::Preferences* preferences = co_await state->deps.open();
  co_await preferences->remove(kInboxKey);
  if (user) {
    InboxDeviceMarks marks = co_await readMarks(state, *user);
    // Runs from the end of the list to its front: for c, b, a the ids are noted as a, b, c,
    // leaving the front entry as the latest mark.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) marks.noteDeleted(it->id);
    co_await writeMarks(state, std::move(marks));
  }
  state->controller.add(Inbox{});
}

async::Stream<Inbox> NotificationService::notificationStream() const { return state_->controller.stream(); }

}  // namespace selvane::app
