// The gallery: every building block of the view layer on its own page, in a
// desktop window. Ctrl+D switches light and dark; Ctrl+M turns animations
// off and on; the rail on the left picks the page.
#include <QGuiApplication>

#include "examples/gallery/map_page.h"
#include "examples/gallery/pages.h"
#include "toolkit/host/window_host.h"
#include "toolkit/ui/decoration.h"
#include "toolkit/ui/focus.h"
#include "toolkit/ui/gestures.h"
#include "toolkit/ui/layout.h"
#include "toolkit/ui/media.h"
#include "toolkit/ui/semantics.h"
#include "toolkit/ui/text.h"

using namespace selvane;
using namespace selvane::ui;
using selvane::gallery::GalleryColors;

namespace {

class Gallery final : public StatefulView {
 public:
  std::unique_ptr<StateBase> createState() const override;
};

class GalleryState final : public State<Gallery> {
 public:
  std::vector<gallery::GalleryPage> pages = [] {
    auto all = gallery::allPages();
    all.push_back(gallery::worldMapPage());
    return all;
  }();
  std::size_t current = 0;
  std::optional<bool> darkOverride;
  bool noAnimations = false;

  ViewPtr pageArea(const GalleryColors& c, const MediaData& pageMedia);

  ViewPtr build(BuildContext& context) override {
    const MediaData& media = context.media();
    const bool dark = darkOverride.value_or(media.platformBrightness == Brightness::dark);
    const GalleryColors c = dark ? GalleryColors::darkSet() : GalleryColors::light();
    std::vector<ViewPtr> entries;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const bool on = i == current;
      entries.push_back(semantics(
          {.label = pages[i].name, .selected = on, .button = true},
          mouseRegion({.cursor = MouseCursor::click},
                      gestureDetector({.onTap = [this, i] { setState([&] { current = i; }); },
                                       .behavior = HitTestBehavior::opaque},
                                      box({.padding = EdgeInsets::symmetric(12, 7),
                                           .decoration = BoxDecoration{.color = on ? c.accent.withOpacity(0.15)
                                                                                   : kTransparent,
                                                                       .borderRadius = BorderRadius::circular(8)}},
                                          text(pages[i].name, TextStyle{.color = on ? c.accent : c.text,
                                                                        .fontSize = 13.5,
                                                                        .fontWeight = on ? 600 : 400}))))));
    }
    MediaData pageMedia = media;
    pageMedia.disableAnimations = media.disableAnimations || noAnimations;
    ViewPtr body = row({box({.width = 170, .padding = EdgeInsets::all(8), .color = c.surface},
                            column(std::move(entries), {.crossAxisAlignment = CrossAxisAlignment::stretch, .gap = 2})),
                        expanded(box({.color = c.background}, pageArea(c, pageMedia)))},
                       {.crossAxisAlignment = CrossAxisAlignment::stretch});
    return shortcuts({{KeyCombo{Qt::Key_D, Qt::ControlModifier}, [this, dark] { setState([&] { darkOverride = !dark; }); }},
                      {KeyCombo{Qt::Key_M, Qt::ControlModifier}, [this] { setState([&] { noAnimations = !noAnimations; }); }}},
                     focusScope(body));
  }
};

ViewPtr GalleryState::pageArea(const GalleryColors& c, const MediaData& pageMedia) {
  ViewPtr page = mediaScope(pageMedia, pages[current].build(c));
  // The world map takes all the room there is.
  if (pages[current].name == gallery::worldMapPage().name) return page;
  return align(alignments::topLeft, sizedBox(gallery::kPageWidth * 1.5, gallery::kPageHeight * 1.5, page));
}

std::unique_ptr<StateBase> Gallery::createState() const { return std::make_unique<GalleryState>(); }

}  // namespace

int main(int argc, char** argv) {
  useProjectFontConfig();
  QGuiApplication app(argc, argv);
  installFonts();
  WindowHost host(make<Gallery>(), {.size = {1000, 640}, .title = "SELVANE view gallery"});
  host.show();
  return app.exec();
}
