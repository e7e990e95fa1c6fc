#pragma once

#include <memory>

#include "platform/ads/mobile_ads.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app {

// A loaded native ad in the ads network's medium template: the advertiser's
// mark, an "Ad" badge with the headline, the body line and the call to
// action; a tap hands the ad to the network. The caller sizes and clips it.
// Nothing (an empty view) when the ad has no content to show.
ui::ViewPtr nativeAdCard(std::shared_ptr<platform::AdView> ad, bool dark);

}  // namespace selvane::app
