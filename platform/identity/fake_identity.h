#pragma once

// Scripted stand-ins of the identity service, Google Sign-In and Sign in with
// Apple, for tests of every sign-in road.

#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/identity/apple_sign_in.h"
#include "platform/identity/google_sign_in.h"
#include "platform/identity/identity_service.h"
#include "toolkit/async/scheduler.h"

namespace selvane::platform::identity {

class FakeIdentityService final : public IdentityService {
 public:
  async::Future<std::string> getIdToken() override;
  // Signs in the user scripted with nextSignIn (or fails as scripted).
  async::Future<UserCredential> signInWithCredential(IdentityCredential credential) override;
  async::Future<void> updateDisplayName(std::string name) override;
  async::Future<void> deleteUser() override;
  async::Future<void> signOut() override;

  // A user already signed in (a sign-in kept from an earlier run, or made
  // elsewhere): published at once.
  void signInAs(IdentityUser user) { publish(std::move(user)); }
  void nextSignIn(IdentityUser user) { nextUsers_.push_back(std::move(user)); }
  void failNextSignIn(std::exception_ptr error) { signInFailures_.push_back(std::move(error)); }

  // ID tokens are "idtoken-" + uid unless set here; they come after `latency`
  // of scheduler time, or fail with `failure`.
  void setIdToken(std::optional<std::string> token) { token_ = std::move(token); }
  void setTokenLatency(async::Duration latency) { tokenLatency_ = latency; }
  void failIdToken(std::optional<std::string> failure) { tokenFailure_ = std::move(failure); }
  void failDelete(std::optional<std::string> failure) { deleteFailure_ = std::move(failure); }
  void failSignOut(std::optional<std::string> failure) { signOutFailure_ = std::move(failure); }

  // What was asked, in order: "getIdToken", "signIn:<provider id>",
  // "updateDisplayName:<name>", "deleteUser", "signOut".
  const std::vector<std::string>& calls() const { return calls_; }
  std::vector<IdentityCredential> credentials;

 private:
  std::deque<IdentityUser> nextUsers_;
  std::deque<std::exception_ptr> signInFailures_;
  std::optional<std::string> token_;
  async::Duration tokenLatency_{0};
  std::optional<std::string> tokenFailure_;
  std::optional<std::string> deleteFailure_;
  std::optional<std::string> signOutFailure_;
  std::vector<std::string> calls_;
};

class FakeGoogleSignIn final : public GoogleSignInClient {
 public:
  async::Future<std::optional<GoogleAccount>> signIn() override;
  async::Future<void> signOut() override;

  // The chooser's next outcome: an account, a cancel (nothing), or a failure
  // whose text is given. Without a script the chooser is cancelled.
  void nextAccount(std::optional<GoogleAccount> account) { accounts_.push_back(std::move(account)); }
  void failNextSignIn(std::string text) { failures_.push_back(std::move(text)); }
  void failSignOut(bool fail) { failSignOut_ = fail; }

  int signInCalls() const { return signInCalls_; }
  int signOutCalls() const { return signOutCalls_; }

 private:
  std::deque<std::optional<GoogleAccount>> accounts_;
  std::deque<std::string> failures_;
  bool failSignOut_ = false;
  int signInCalls_ = 0;
  int signOutCalls_ = 0;
};

class FakeAppleSignIn final : public AppleSignIn {
 public:
  async::Future<AppleIdCredential> getAppleIdCredential() override;

  void nextCredential(AppleIdCredential credential) { credentials_.push_back(std::move(credential)); }
  void failNext(std::exception_ptr error) { failures_.push_back(std::move(error)); }
  int calls() const { return calls_; }

 private:
  std::deque<AppleIdCredential> credentials_;
  std::deque<std::exception_ptr> failures_;
  int calls_ = 0;
};

}  // namespace selvane::platform::identity
