#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/time/date_time.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"

namespace selvane::platform::identity {

// The identity service's ids of the sign-in providers.
inline constexpr const char* kGoogleProviderId = "google.com";
inline constexpr const char* kFacebookProviderId = "facebook.com";
inline constexpr const char* kAppleProviderId = "apple.com";
inline constexpr const char* kPasswordProviderId = "password";

// A failure of the identity service, with its code ("account-exists-with-
// different-credential", "network-request-failed", "unavailable", ...).
// Its text form is "[identity/<code>] <message>".
class IdentityException : public std::runtime_error {
 public:
  IdentityException(std::string code, std::string message);
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  std::string code_;
  std::string message_;
};

// The signed-in user as the identity service describes it at one moment.
struct IdentityUser {
  std::string uid;
  std::optional<std::string> email;
  std::optional<std::string> displayName;
  std::optional<std::string> photoUrl;
  bool emailVerified = false;
  // The provider ids of the user's linked sign-in methods, first one first.
  std::vector<std::string> providerIds;
  std::optional<DateTime> creationTime;
};

// What signs a user in to the identity service: a provider's tokens.
struct IdentityCredential {
  std::string providerId;
  std::optional<std::string> idToken;
  std::optional<std::string> accessToken;
};

// The outcome of a sign-in: the signed-in user and the credential used.
struct UserCredential {
  IdentityUser user;
  IdentityCredential credential;
};

// The identity service of the app's default project. The signed-in user and
// the stream of changes live here; the sign-in roads are the subclasses'.
class IdentityService {
 public:
  IdentityService();
  virtual ~IdentityService();
  IdentityService(const IdentityService&) = delete;
  IdentityService& operator=(const IdentityService&) = delete;

  std::optional<IdentityUser> currentUser() const;

  // The signed-in user (or nothing) now and at every sign-in and sign-out:
  // every new listener first receives the current value.
  async::Stream<std::optional<IdentityUser>> authStateChanges() const;

  // The current user's ID token. Fails with IdentityException without a user.
  virtual async::Future<std::string> getIdToken() = 0;
  // Signs in with a provider's credential; the new user is published first.
  virtual async::Future<UserCredential> signInWithCredential(IdentityCredential credential) = 0;
  // Sets the current user's display name.
  virtual async::Future<void> updateDisplayName(std::string name) = 0;
  // Deletes the current user at the service (and signs it out).
  virtual async::Future<void> deleteUser() = 0;
  virtual async::Future<void> signOut() = 0;

  // The process-wide service, made on first use (on Linux: unavailable).
  static IdentityService& instance();
  // Replaces the process-wide service (tests); nullptr goes back to the default.
  static void overrideInstance(std::unique_ptr<IdentityService> service);

 protected:
  // Makes `user` the current user and tells the listeners (after this step).
  void publish(std::optional<IdentityUser> user);
  // Changes the current user's profile without a sign-in event.
  void updateCurrent(IdentityUser user);

 private:
  struct Source;
  std::shared_ptr<Source> source_;
};

// The identity service where there is none (Linux): nobody is ever signed in,
// and every sign-in fails with the code "unavailable".
class UnavailableIdentityService final : public IdentityService {
 public:
  async::Future<std::string> getIdToken() override;
  async::Future<UserCredential> signInWithCredential(IdentityCredential credential) override;
  async::Future<void> updateDisplayName(std::string name) override;
  async::Future<void> deleteUser() override;
  async::Future<void> signOut() override;
};

}  // namespace selvane::platform::identity
