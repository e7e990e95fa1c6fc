/*
 * Forwards the calls of profile and connection objects to the framework core, which does the work
 * and answers for the status. The core is locked anew at each call on an object, since it owns the
 * personal manager and a strong pointer back would keep both alive. Once it is gone, preference
 * calls answer with an error through their completion, starting and messaging throw, status is
 * invalid and stopping does nothing.
 */
#include "netext/ne_vpn_manager.h"

#include "netext/framework_core.h"
#include "netext/private_file.h"

namespace selvane::netext {
namespace {

// Posted to the loop and not called directly, so the completion runs in a later turn and not
// inside the caller's own call.
void answerUnavailable(Completion completion) {
  async::Scheduler::current().post([completion = std::move(completion)] { completion(detail::unavailable()); });
}

}  // namespace

NEVPNManager::NEVPNManager(Key, std::weak_ptr<detail::FrameworkCore> core, std::string profileId, bool tunnelProvider)
    : core_(std::move(core)), profileId_(std::move(profileId)), tunnelProvider_(tunnelProvider) {
  if (tunnelProvider_) {
    // Built from the members because the parameters have already been moved from. Manager and
    // connection share one id, so both speak of the same saved profile.
    connection_ = std::make_shared<NETunnelProviderSession>(NEVPNConnection::Key{}, core_, profileId_);
  } else {
    connection_ = std::make_shared<NEVPNConnection>(NEVPNConnection::Key{}, core_, profileId_);
  }
}

NEVPNManager::~NEVPNManager() = default;

std::shared_ptr<NEVPNManager> NEVPNManager::shared() { return detail::currentCore()->sharedPersonalManager(); }

void NEVPNManager::loadFromPreferences(Completion completion) {
  auto core = core_.lock();
  if (!core) return answerUnavailable(std::move(completion));
  // Passing shared_from_this requires that a shared_ptr already owns the manager.
  core->load(shared_from_this(), std::move(completion));
}

void NEVPNManager::saveToPreferences(Completion completion) {
  auto core = core_.lock();
  if (!core) return answerUnavailable(std::move(completion));
  core->save(shared_from_this(), tunnelProvider_ ? detail::ProfileKind::tunnelProvider : detail::ProfileKind::personal,
             std::move(completion));
}

void NEVPNManager::removeFromPreferences(Completion completion) {
  auto core = core_.lock();
  if (!core) return answerUnavailable(std::move(completion));
  core->remove(shared_from_this(), std::move(completion));
}

std::shared_ptr<NETunnelProviderManager> NETunnelProviderManager::create() {
  return detail::currentCore()->makeTunnelManager(detail::toHex(detail::randomBytes(16)));
}

void NETunnelProviderManager::loadAllFromPreferences(LoadAllCompletion completion) {
  detail::currentCore()->loadAll(std::move(completion));
}

// ---- connections -----------------------------------------------------------

NEVPNConnection::NEVPNConnection(Key, std::weak_ptr<detail::FrameworkCore> core, std::string profileId)
    : core_(std::move(core)), profileId_(std::move(profileId)) {}

NEVPNConnection::~NEVPNConnection() = default;

NEVPNStatus NEVPNConnection::status() const {
  auto core = core_.lock();
  return core ? core->statusOf(profileId_) : NEVPNStatus::invalid;
}

void NEVPNConnection::startVPNTunnel() { start(std::nullopt); }

void NEVPNConnection::startVPNTunnel(const StartOptions& options) { start(options); }

// Both overloads end here; nullopt tells the core that no options were given, as distinct from
// empty ones.
void NEVPNConnection::start(std::optional<StartOptions> options) {
  auto core = core_.lock();
  if (!core) throw detail::unavailable();
  core->requestStart(profileId_, std::move(options));
}

void NEVPNConnection::stopVPNTunnel() {
  if (auto core = core_.lock()) core->requestStop(profileId_);
}

void NETunnelProviderSession::sendProviderMessage(const Data& message, ResponseHandler responseHandler) {
  auto core = lockCore();
  if (!core) throw detail::unavailable();
  core->sendProviderMessage(profileIdentifier(), message, std::move(responseHandler));
}

}  // namespace selvane::netext
