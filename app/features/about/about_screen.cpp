/*
 * Draws the about screen as a scrolling column of cards that slide in one after another, under a
 * header with the app's icon and name. The small builder functions each turn the page look and the
 * translations into one piece, and the screen's state puts them together in build(). The installed
 * version is read separately and kept in the state; its card appears only once that value is
 * there, and the rest of the page does not wait for it.
 */
#include "app/features/about/about_screen.h"

#include <chrono>
#include <optional>

#include "app/core/localization/app_localizations.h"
#include "app/features/about/about_details.h"
#include "app/features/support/page_look.h"
#include "app/features/support/page_style.h"
#include "app/shared/components/app_images.h"
#include "app/shared/providers/theme_provider.h"
#include "platform/desktop/desktop_services.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/motion/entrance.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/scroll_view.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;
using std::chrono::milliseconds;

namespace {

// One line of the feature list. The emoji is drawn as it stands, while the other two members are
// translation keys that are looked up when the row is built, so the list follows the current
// language.
struct Feature {
  const char* emoji;
  const char* titleKey;
  const char* descriptionKey;
};

// The order here is the order on the screen. A new entry needs both of its keys in the
// translations. The last emoji is written as escapes: U+FE0F after the shield asks for its
// coloured emoji form instead of the plain text one.
constexpr Feature kFeatures[] = {
    {"🔒", "feature_encryption_title", "feature_encryption_desc"},
    {"🚀", "feature_speed_title", "feature_speed_desc"},
    {"🌍", "feature_global_title", "feature_global_desc"},
    {"📱", "feature_platform_title", "feature_platform_desc"},
    {"🔄", "feature_autoconnect_title", "feature_autoconnect_desc"},
    {"\U0001F6E1\uFE0F", "kill_switch", "feature_killswitch_desc"},
};

// The icon comes with a fallback of the same 96 size, so the header keeps its layout if the
// fallback is drawn. The app's name is a fixed text and not translated, and it is marked as a
// header for screen readers.
ViewPtr aboutHeader(const PageLook& look, const AppLocalizations& l10n) {
  return column({appIconImage(96, [] { return appIconFallback(96); }, BorderRadius::circular(page_style::appIconRadius)), gap(18),
                 semantics({.header = true},
                           text("Selvane VPN", TextStyle{.color = look.text, .fontSize = page_style::appNameSize, .fontWeight = 700},
                                {.align = TextAlign::center})),
                 gap(6),
                 text(l10n.secureFastReliable(), TextStyle{.color = look.textDim, .fontSize = page_style::taglineSize, .letterSpacing = 0.3},
                      {.align = TextAlign::center})},
                {.mainAxisSize = MainAxisSize::min});
}

// The texts are wrapped in expanded() and get the width left beside the 44 wide tile and the 14
// gap, so a long value, such as a platform line from the configuration file, is confined to the
// card instead of pushing past its edge.
ViewPtr infoCard(const PageLook& look, const std::string& label, const std::string& value, IconData glyph) {
  return pageCard(look,
                  row({tintedIconTile(glyph, look.accent, 44, 22), gap(14),
                       expanded(column({text(label, TextStyle{.color = look.textMuted, .fontSize = page_style::factLabelSize,
                                                              .fontWeight = 500}),
                                        text(value, TextStyle{.color = look.text, .fontSize = page_style::factValueSize, .fontWeight = 700})},
                                       {.crossAxisAlignment = CrossAxisAlignment::start,
                                        .mainAxisSize = MainAxisSize::min,
                                        .gap = 3}))}),
                  EdgeInsets::all(14));
}

// The column stretches its children, so the texts use the card's full width. The privacy line is
// expanded for the same reason as in the fact cards: a long translation has to fit beside the
// shield.
ViewPtr aboutCard(const PageLook& look, const AppLocalizations& l10n) {
  return pageCard(
      look, column({text(l10n.translate("about_app_title"), TextStyle{.color = look.text, .fontSize = page_style::sectionTitleSize, .fontWeight = 700}),
                    gap(10),
                    text(l10n.translate("about_app_description"),
                         TextStyle{.color = look.textDim, .fontSize = page_style::aboutBodySize, .height = 1.55}),
                    gap(14),
                    row({icon(icons::shield, {.size = 20, .color = look.accent}), gap(8),
                         expanded(text(l10n.translate("privacy_priority"),
                                       TextStyle{.color = look.accent, .fontSize = page_style::aboutLinkSize, .fontWeight = 600}))})},
                   {.crossAxisAlignment = CrossAxisAlignment::stretch, .mainAxisSize = MainAxisSize::min}));
}

// The emoji sits in a box of fixed width because glyph widths differ; with 32 for the box and 12
// for the gap, each title starts 44 from the row's left edge. Aligning to the start keeps the
// emoji at the top when a description runs over several lines.
ViewPtr featureRow(const PageLook& look, const AppLocalizations& l10n, const Feature& feature) {
  return padding(EdgeInsets::symmetric(0, 8),
                 row({sizedBox(32, std::nullopt, text(feature.emoji, TextStyle{.color = look.text, .fontSize = page_style::featureEmojiSize})),
                      gap(12),
                      expanded(column({text(l10n.translate(feature.titleKey),
                                            TextStyle{.color = look.text, .fontSize = page_style::featureTitleSize, .fontWeight = 600}),
                                       text(l10n.translate(feature.descriptionKey),
                                            TextStyle{.color = look.textDim, .fontSize = page_style::featureBodySize, .height = 1.35})},
                                      {.crossAxisAlignment = CrossAxisAlignment::start,
                                       .mainAxisSize = MainAxisSize::min,
                                       .gap = 2}))},
                     {.crossAxisAlignment = CrossAxisAlignment::start}));
}

ViewPtr featuresCard(const PageLook& look, const AppLocalizations& l10n) {
  // The title and its gap come first and the table's rows are appended, so a change to kFeatures
  // needs no change here.
  std::vector<ViewPtr> rows{
      text(l10n.translate("key_features"), TextStyle{.color = look.text, .fontSize = page_style::sectionTitleSize, .fontWeight = 700}), gap(6)};
  for (const Feature& feature : kFeatures) rows.push_back(featureRow(look, l10n, feature));
  return pageCard(look, column(std::move(rows), {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                 .mainAxisSize = MainAxisSize::min}));
}

// Only the delay differs between cards. The calls in build() pass 200 to 700 in steps of 100 from
// top to bottom, which makes the cards enter in reading order; a card inserted between them needs
// a delay that fits its place.
EntranceOptions rise(int delayMs) { return slideUp(milliseconds(800), milliseconds(delayMs)); }

class AboutScreenState final : public State<AboutScreen> {
 public:
  // The read is started without being awaited because initState() cannot suspend; its result comes
  // in through setState().
  void initState() override { async::unawaited(loadPackageInfo(), "reading the package information"); }

  ViewPtr build(BuildContext&) override {
    return consumer([this](BuildContext& context, state::ConsumerRef& ref) -> ViewPtr {
      // The theme colour is watched and not just read, so a change of colour rebuilds the page
      // with a new look.
      const PageLook look = pageLookOf(context, ref.watch(themeColorProvider));
      const AppLocalizations l10n = AppLocalizations::of(context);
      std::vector<ViewPtr> children{aboutHeader(look, l10n), gap(28)};
      // Appends a card together with the gap of 12 below it. The keys must differ from each other,
      // since they are what tells the cards apart between builds.
      auto add = [&](const char* key, ViewPtr view) {
        // Keyed, so the cards below keep their state when the version card joins.
        children.push_back(keyed(Key(std::string(key)), std::move(view)));
        children.push_back(gap(12));
      };
      // Without package information the list goes straight from the header to the developer card,
      // with no placeholder.
      if (packageInfo_) {
        add("version", entrance(infoCard(look, l10n.version(),
                                         AboutDetails::versionLine(packageInfo_->version, packageInfo_->buildNumber),
                                         icons::info),
                                rise(200)));
      }
      add("developer", entrance(infoCard(look, l10n.translate("developer"), AboutDetails::developer(),
                                         page_icons::developerMode),
                                rise(300)));
      add("release_date", entrance(infoCard(look, l10n.translate("release_date"),
                                            l10n.translate("release_date_value"), page_icons::calendarToday),
                                   rise(400)));
      add("platform", entrance(infoCard(look, l10n.translate("platform"), AboutDetails::platformText(),
                                        icons::smartphone),
                               rise(500)));
      // Adds to the 12 already left by the platform card, so 20 separate the short facts from the
      // two longer cards.
      children.push_back(gap(8));
      add("about", entrance(aboutCard(look, l10n), rise(600)));
      add("features", entrance(featuresCard(look, l10n), rise(700)));
      // The back handler runs after this builder has returned, so it copies a pointer to the
      // context instead of capturing the local reference.
      BuildContext* ctx = &context;
      // The bottom padding adds the system's inset to the page's own 24, so the last card can
      // scroll clear of it: an inset of 34 gives 58.
      return pageWithBackArrow(context, look, [ctx] { closeOrGoHome(*ctx); },
                               scrollView(readableColumn(std::move(children)),
                                          {.padding = EdgeInsets{20, 4, 20, 24 + context.media().padding.bottom}}));
    });
  }

 private:
  // Reads the installed app's version; stored only while the screen is open.
  async::Future<void> loadPackageInfo() {
    // Made before the wait, while the screen is certainly there, and asked again after it.
    StillShown shown(*this);
    platform::PackageInfo info = co_await async::makeReadyFuture(platform::PackageInfo::current());
    // The screen may have been closed during the wait; setState() must then not be called, and the
    // value read is dropped.
    if (!shown()) co_return;
    setState([&] { packageInfo_ = std::move(info); });
  }

  // Empty until the read has finished; its presence alone decides whether build() shows the
  // version card.
  std::optional<platform::PackageInfo> packageInfo_;
};

}  // namespace

std::unique_ptr<StateBase> AboutScreen::createState() const { return std::make_unique<AboutScreenState>(); }

// All measures derive from the size, so the shape stays the same at any scale: at 96 the corners
// have a radius of 24 and the lock glyph is 48.
ViewPtr appIconFallback(double size) {
  return box({.width = size,
              .height = size,
              .decoration = BoxDecoration{.gradient = LinearGradient{.begin = alignments::topLeft,
                                                                     .end = alignments::bottomRight,
                                                                     .colors = {page_style::brandCyan, page_style::brandBlue}},
                                          .borderRadius = BorderRadius::circular(size / 4)},
              .alignment = alignments::center},
             icon(icons::vpnLock, {.size = size / 2, .color = kWhite}));
}

}  // namespace selvane::app
