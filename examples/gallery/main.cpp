// The gallery: every building block of the view layer on its own page, in a
// desktop window. Ctrl+D switches light and dark; Ctrl+M turns animations
// off and on; the rail on the left picks the page.
#include <QGuiApplication>

#include "examples/gallery/map_page.h"
#include "examples/gallery/pages.h"
#ifdef SELVANE_GALLERY_DESIGN
#include "examples/gallery/design_pages.h"
#endif
#include "toolkit/host/window_host.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/focus.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

using namespace selvane;
using namespace selvane::ui;
using selvane::gallery::GalleryColors;

namespace {

// The view layer's pages, then the app's design pages where the app is built.
std::vector<gallery::GalleryPage> withDesignPages(std::vector<gallery::GalleryPage> pages) {
#ifdef SELVANE_GALLERY_DESIGN
  // The pages are moved out of the temporary list, which lives until the loop ends. In a build
  // without the define the loop is gone and the list passes through unchanged, so callers need no
  // condition of their own.
  for (auto& page : gallery::designPages()) pages.push_back(std::move(page));
#endif
  return pages;
}

class Gallery final : public StatefulView {
 public:
  std::unique_ptr<StateBase> createState() const override;
};

// All that changes in the gallery is held here: the chosen page, the brightness override and the
// animation switch. Taps and shortcuts alter them inside setState, and build then derives the
// colours, the rail and the page from them afresh.
class GalleryState final : public State<Gallery> {
 public:
  // Filled once when the state is created and not altered afterwards. That keeps current, and the
  // indices captured by the rail's tap handlers, valid without a range check.
  std::vector<gallery::GalleryPage> pages = [] {
    auto all = gallery::allPages();
    all.push_back(gallery::worldMapPage());
    return withDesignPages(std::move(all));
  }();
  std::size_t current = 0;
  // Empty means that the platform's brightness decides. After the first Ctrl+D it holds a value,
  // and later platform changes no longer show.
  std::optional<bool> darkOverride;
  bool noAnimations = false;

  ViewPtr build(BuildContext& context) override {
    const MediaData& media = context.media();
    const bool dark = darkOverride.value_or(media.platformBrightness == Brightness::dark);
    const GalleryColors c = dark ? GalleryColors::darkSet() : GalleryColors::light();
    std::vector<ViewPtr> entries;
    // The handler captures i by value, because the loop variable is gone by the time of a tap.
    // Opaque hit testing lets the padding around the text take taps too, even where the entry is
    // drawn transparent.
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
    // Changing a copy limits the switch to the page; the rail keeps the window's own media. The
    // two flags are joined with or, so Ctrl+M can turn animations off but cannot bring them back
    // when the platform has them disabled.
    MediaData pageMedia = media;
    pageMedia.disableAnimations = media.disableAnimations || noAnimations;
    // A page with fill set gets all the room beside the rail. Any other is held at one and a half
    // times the nominal page size in the top left corner, whatever the window's size.
    ViewPtr body = row({box({.width = 170, .padding = EdgeInsets::all(8), .color = c.surface},
                            column(std::move(entries), {.crossAxisAlignment = CrossAxisAlignment::stretch, .gap = 2})),
                        expanded(box({.color = c.background},
                                     pages[current].fill
                                         ? mediaScope(pageMedia, pages[current].build(c))
                                         : align(alignments::topLeft,
                                                 sizedBox(gallery::kPageWidth * 1.5, gallery::kPageHeight * 1.5,
                                                          mediaScope(pageMedia, pages[current].build(c))))))},
                       {.crossAxisAlignment = CrossAxisAlignment::stretch});
    // Captures the brightness now on screen, not the override, so the first press flips what the
    // user sees: on a dark platform dark is true and the override becomes false.
    return shortcuts({{KeyCombo{Qt::Key_D, Qt::ControlModifier}, [this, dark] { setState([&] { darkOverride = !dark; }); }},
                      {KeyCombo{Qt::Key_M, Qt::ControlModifier}, [this] { setState([&] { noAnimations = !noAnimations; }); }}},
                     focusScope(body));
  }
};


std::unique_ptr<StateBase> Gallery::createState() const { return std::make_unique<GalleryState>(); }

}  // namespace

// The order matters: the font configuration is set up before the application object exists, as Qt
// may read it from then on, while fonts are installed once Qt is running. The host is declared
// after app, so it is destroyed first when the event loop ends.
int main(int argc, char** argv) {
  useProjectFontConfig();
  QGuiApplication app(argc, argv);
  installFonts();
  WindowHost host(make<Gallery>(), {.size = {1000, 640}, .title = "SELVANE view gallery"});
  host.show();
  return app.exec();
}
