/*
 * Answers ad requests at once, without a network, for the desktop and for scripted runs. A
 * full-screen load returns a future that is already complete, while a banner or native view
 * reports from inside its own load() through the callbacks given at creation. Both SDKs build the
 * same view class and differ in the fill flag they pass. Callers reach the SDK through a
 * replaceable process-wide slot, with the desktop one as fallback.
 */
#include "platform/ads/mobile_ads.h"

#include "platform/instance_slot.h"

namespace selvane::platform {

namespace {

AdLoadError noFill() { return AdLoadError(AdLoadError::kNoFill, "No fill"); }

// A view whose load answers at once: with an ad (fill) or "No fill". A
// filled native ad shows `assets`; opening it counts in `opened`.
class ScriptedView final : public AdView {
 public:
  // Without the two defaulted arguments the view has empty assets and no counter, so open() on it
  // counts nothing.
  ScriptedView(bool fill, AdFormat format, std::string unitId, int width, int height, Loaded onLoaded,
               Failed onFailed, NativeAdAssets assets = {}, std::shared_ptr<int> opened = nullptr)
      : AdView(format, std::move(unitId), width, height, std::move(onLoaded), std::move(onFailed)), fill_(fill),
        assets_(std::move(assets)), opened_(std::move(opened)) {}
  void load() override {
    // A view disposed before its load calls neither callback.
    if (isDisposed()) return;
    if (fill_) {
      // Set before the callback runs, so that a handler asking for nativeAssets() already gets the
      // content.
      loaded_ = true;
      loaded();
    } else {
      failed(noFill());
    }
  }
  std::optional<NativeAdAssets> nativeAssets() const override {
    if (!loaded_ || isDisposed() || format() != AdFormat::native) return std::nullopt;
    return assets_;
  }
  void open() override {
    if (loaded_ && !isDisposed() && opened_) ++*opened_;
  }

 private:
  bool fill_;
  bool loaded_ = false;
  NativeAdAssets assets_;
  std::shared_ptr<int> opened_;
};

}  // namespace

MobileAds& MobileAds::instance() {
  // The slot is looked at on each call, so a replacement takes effect even after the desktop SDK
  // was built.
  if (instanceSlot<MobileAds>()) return *instanceSlot<MobileAds>();
  static DesktopMobileAds desktop;
  return desktop;
}

void MobileAds::overrideInstance(std::unique_ptr<MobileAds> sdk) {
  instanceSlot<MobileAds>() = std::move(sdk);
}

// ---- desktop ------------------------------------------------------------------

async::Future<void> DesktopMobileAds::initialize() { return async::makeReadyFuture(); }

async::Future<std::shared_ptr<FullScreenAd>> DesktopMobileAds::loadInterstitial(std::string) {
  // The error travels in the future; the call itself does not throw it.
  return async::makeErrorFuture<std::shared_ptr<FullScreenAd>>(std::make_exception_ptr(noFill()));
}

async::Future<std::shared_ptr<FullScreenAd>> DesktopMobileAds::loadAppOpen(std::string) {
  return async::makeErrorFuture<std::shared_ptr<FullScreenAd>>(std::make_exception_ptr(noFill()));
}

std::shared_ptr<AdView> DesktopMobileAds::createBanner(std::string unitId, int width, int height,
                                                       AdView::Loaded onLoaded, AdView::Failed onFailed) {
  // Creating the view reports nothing yet; the failure callback runs when the screen calls load().
  return std::make_shared<ScriptedView>(false, AdFormat::banner, std::move(unitId), width, height,
                                        std::move(onLoaded), std::move(onFailed));
}

std::shared_ptr<AdView> DesktopMobileAds::createNative(std::string unitId, AdView::Loaded onLoaded,
                                                       AdView::Failed onFailed) {
  return std::make_shared<ScriptedView>(false, AdFormat::native, std::move(unitId), 0, 0, std::move(onLoaded),
                                        std::move(onFailed));
}

// ---- scripted -----------------------------------------------------------------

void FakeMobileAds::Ad::show() {
  if (isDisposed()) {
    // A refused ad stays unmarked, so shown() leaves it out.
    failedToShow("The ad was disposed");
    return;
  }
  shown_ = true;
}

async::Future<void> FakeMobileAds::initialize() {
  // Counted before the failure check, so failed attempts are included.
  ++initializeCount;
  if (failInitialize) {
    return async::makeErrorFuture<void>(std::make_exception_ptr(std::runtime_error("ads SDK failed to start")));
  }
  return async::makeReadyFuture();
}

async::Future<std::shared_ptr<FullScreenAd>> FakeMobileAds::load(AdFormat format, std::string unitId, bool fill) {
  if (!fill) return async::makeErrorFuture<std::shared_ptr<FullScreenAd>>(std::make_exception_ptr(noFill()));
  auto ad = std::make_shared<Ad>(format, std::move(unitId));
  // The list shares ownership with the caller, so a test can still dismiss an ad its caller has
  // let go. A load without fill adds nothing here.
  ads.push_back(ad);
  return async::makeReadyFuture<std::shared_ptr<FullScreenAd>>(ad);
}

async::Future<std::shared_ptr<FullScreenAd>> FakeMobileAds::loadInterstitial(std::string unitId) {
  // Copied before the move below empties unitId, and recorded whether or not the load fills.
  interstitialLoads.push_back(unitId);
  return load(AdFormat::interstitial, std::move(unitId), fillInterstitial);
}

async::Future<std::shared_ptr<FullScreenAd>> FakeMobileAds::loadAppOpen(std::string unitId) {
  appOpenLoads.push_back(unitId);
  return load(AdFormat::appOpen, std::move(unitId), fillAppOpen);
}

std::shared_ptr<AdView> FakeMobileAds::createBanner(std::string unitId, int width, int height,
                                                    AdView::Loaded onLoaded, AdView::Failed onFailed) {
  return std::make_shared<ScriptedView>(fillViews, AdFormat::banner, std::move(unitId), width, height,
                                        std::move(onLoaded), std::move(onFailed));
}

std::shared_ptr<AdView> FakeMobileAds::createNative(std::string unitId, AdView::Loaded onLoaded,
                                                    AdView::Failed onFailed) {
  // The fill flag and the assets are copied now, so changing them later affects the next views,
  // not this one.
  auto view = std::make_shared<ScriptedView>(fillViews, AdFormat::native, std::move(unitId), 0, 0, std::move(onLoaded),
                                             std::move(onFailed), nativeAssets, opened_);
  // Held weakly: the record does not keep a view alive, and a reader must lock the entry first.
  nativeViews.push_back(view);
  return view;
}

int FakeMobileAds::viewsOpened() const { return *opened_; }

std::vector<std::shared_ptr<FakeMobileAds::Ad>> FakeMobileAds::shown() const {
  // Follows the order of loading, and keeps an ad that was disposed after being shown.
  std::vector<std::shared_ptr<Ad>> result;
  for (const auto& ad : ads) {
    if (ad->isShown()) result.push_back(ad);
  }
  return result;
}

}  // namespace selvane::platform
