#pragma once

// The mobile ads SDK: initialisation, full-screen ads (interstitial and
// app-open) loaded by unit id and shown with callbacks for their end, and
// banner and native ad views that their screen loads and disposes. A Linux
// desktop has no ad network: DesktopMobileAds initialises, and every load
// ends "no fill", so the app's ad rules run and nothing is shown.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/async/future.h"

namespace selvane::platform {

// A load that gave no ad: the network's code and message.
class AdLoadError : public std::runtime_error {
 public:
  AdLoadError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }
  static constexpr int kNoFill = 3;

 private:
  int code_;
};

enum class AdFormat { banner, native, interstitial, appOpen };

// A loaded interstitial or app-open ad. It is shown once; its callbacks say
// when the user dismissed it or when it could not be shown.
class FullScreenAd {
 public:
  struct Callbacks {
    std::function<void(FullScreenAd&)> onDismissed;
    std::function<void(FullScreenAd&, const std::string& error)> onFailedToShow;
  };

  FullScreenAd(AdFormat format, std::string unitId) : format_(format), unitId_(std::move(unitId)) {}
  virtual ~FullScreenAd() = default;
  FullScreenAd(const FullScreenAd&) = delete;
  FullScreenAd& operator=(const FullScreenAd&) = delete;

  AdFormat format() const { return format_; }
  const std::string& unitId() const { return unitId_; }
  void setCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }
  // Puts the ad on screen.
  virtual void show() = 0;
  // Releases the ad; a disposed ad is never shown again.
  virtual void dispose() { disposed_ = true; }
  bool isDisposed() const { return disposed_; }

 protected:
  void dismissed() {
    if (callbacks_.onDismissed) callbacks_.onDismissed(*this);
  }
  void failedToShow(const std::string& error) {
    if (callbacks_.onFailedToShow) callbacks_.onFailedToShow(*this, error);
  }

 private:
  AdFormat format_;
  std::string unitId_;
  Callbacks callbacks_;
  bool disposed_ = false;
};

// What a loaded native ad puts in its template.
struct NativeAdAssets {
  std::string headline;
  std::string body;
  std::string advertiser;
  std::string callToAction;
  bool operator==(const NativeAdAssets&) const = default;
};

// A banner or native ad view; its screen loads, places and disposes it.
class AdView {
 public:
  using Loaded = std::function<void(AdView&)>;
  using Failed = std::function<void(AdView&, const AdLoadError&)>;

  AdView(AdFormat format, std::string unitId, int width, int height, Loaded onLoaded, Failed onFailed)
      : format_(format), unitId_(std::move(unitId)), width_(width), height_(height),
        onLoaded_(std::move(onLoaded)), onFailed_(std::move(onFailed)) {}
  virtual ~AdView() = default;
  AdView(const AdView&) = delete;
  AdView& operator=(const AdView&) = delete;

  AdFormat format() const { return format_; }
  const std::string& unitId() const { return unitId_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Starts loading; the outcome arrives through the callbacks.
  virtual void load() = 0;
  virtual void dispose() { disposed_ = true; }
  bool isDisposed() const { return disposed_; }
  // A loaded native ad's content; none before it loaded, for a banner and
  // once disposed.
  virtual std::optional<NativeAdAssets> nativeAssets() const { return std::nullopt; }
  // The user tapped the ad: the network opens its page.
  virtual void open() {}

 protected:
  void loaded() {
    if (onLoaded_) onLoaded_(*this);
  }
  void failed(const AdLoadError& error) {
    if (onFailed_) onFailed_(*this, error);
  }

 private:
  AdFormat format_;
  std::string unitId_;
  int width_;
  int height_;
  Loaded onLoaded_;
  Failed onFailed_;
  bool disposed_ = false;
};

class MobileAds {
 public:
  virtual ~MobileAds() = default;

  virtual async::Future<void> initialize() = 0;
  // A loaded ad, or AdLoadError.
  virtual async::Future<std::shared_ptr<FullScreenAd>> loadInterstitial(std::string unitId) = 0;
  virtual async::Future<std::shared_ptr<FullScreenAd>> loadAppOpen(std::string unitId) = 0;
  virtual std::shared_ptr<AdView> createBanner(std::string unitId, int width, int height, AdView::Loaded onLoaded,
                                               AdView::Failed onFailed) = 0;
  // A native ad in the SDK's medium template.
  virtual std::shared_ptr<AdView> createNative(std::string unitId, AdView::Loaded onLoaded,
                                               AdView::Failed onFailed) = 0;

  // The process-wide SDK, made on first use: DesktopMobileAds.
  static MobileAds& instance();
  // Replaces the process-wide SDK (tests); nullptr goes back to the default.
  static void overrideInstance(std::unique_ptr<MobileAds> sdk);
};

// No ad network on this desktop: initialise succeeds, every load fails with
// "No fill" (code 3), views report the same through their failure callback.
class DesktopMobileAds final : public MobileAds {
 public:
  async::Future<void> initialize() override;
  async::Future<std::shared_ptr<FullScreenAd>> loadInterstitial(std::string unitId) override;
  async::Future<std::shared_ptr<FullScreenAd>> loadAppOpen(std::string unitId) override;
  std::shared_ptr<AdView> createBanner(std::string unitId, int width, int height, AdView::Loaded onLoaded,
                                       AdView::Failed onFailed) override;
  std::shared_ptr<AdView> createNative(std::string unitId, AdView::Loaded onLoaded, AdView::Failed onFailed) override;
};

// A scripted SDK for tests: fill or no fill per format, a failing
// initialisation, and ads whose dismissal or failure to show the test plays.
class FakeMobileAds final : public MobileAds {
 public:
  class Ad final : public FullScreenAd {
   public:
    using FullScreenAd::FullScreenAd;
    void show() override;
    // Plays the user closing the ad / the system refusing to show it.
    void dismiss() { dismissed(); }
    void failToShow(const std::string& error) { failedToShow(error); }
    bool isShown() const { return shown_; }

   private:
    bool shown_ = false;
  };

  async::Future<void> initialize() override;
  async::Future<std::shared_ptr<FullScreenAd>> loadInterstitial(std::string unitId) override;
  async::Future<std::shared_ptr<FullScreenAd>> loadAppOpen(std::string unitId) override;
  std::shared_ptr<AdView> createBanner(std::string unitId, int width, int height, AdView::Loaded onLoaded,
                                       AdView::Failed onFailed) override;
  std::shared_ptr<AdView> createNative(std::string unitId, AdView::Loaded onLoaded, AdView::Failed onFailed) override;

  bool fillInterstitial = true;
  bool fillAppOpen = true;
  bool fillViews = true;
  bool failInitialize = false;
  // What a filled native ad shows.
  NativeAdAssets nativeAssets{"Aurora Notes", "Notes that follow you from phone to desktop.", "Aurora Labs",
                              "Install"};

  int initializeCount = 0;
  // The native ads made, oldest first, and how often a user opened an ad view.
  std::vector<std::weak_ptr<AdView>> nativeViews;
  int viewsOpened() const;
  // Unit ids asked for, per format, in order.
  std::vector<std::string> interstitialLoads;
  std::vector<std::string> appOpenLoads;
  // Every full-screen ad handed out, oldest first.
  std::vector<std::shared_ptr<Ad>> ads;
  // Those shown, in order.
  std::vector<std::shared_ptr<Ad>> shown() const;

 private:
  async::Future<std::shared_ptr<FullScreenAd>> load(AdFormat format, std::string unitId, bool fill);
  // Shared with the views, which may outlive the SDK.
  std::shared_ptr<int> opened_ = std::make_shared<int>(0);
};

}  // namespace selvane::platform
