/*
 * Turns the SVG text written by the build into a square image view, copying it into a string once,
 * on the first call, so later calls share that string.
 */
#include "app/shared/components/app_images.h"

#include "toolkit/ui/paint/image.h"

namespace selvane::app {

const char* embeddedAppIconSvg();  // written by the build (app_images_data.cpp)

const std::string& appIconSvg() {
  static const std::string svg = embeddedAppIconSvg();
  return svg;
}

ui::ViewPtr appIconImage(double size, std::function<ui::ViewPtr()> fallback, ui::BorderRadius radius) {
  // The one size sets both width and height, so the icon stays square.
  return ui::image(ui::ImageSource::data(appIconSvg()), {.width = size,
                                                          .height = size,
                                                          .borderRadius = radius,
                                                          .errorBuilder = std::move(fallback),
                                                          .semanticLabel = "SELVANE VPN"});
}

}  // namespace selvane::app
