/*
 * Draws icons as single glyphs of an icon font and looks them up by name. icon() returns a builder
 * that settles the colour from its context and makes an IconView; the view passes its values to a
 * RenderIcon, which lays out a square and paints the glyph with Qt. The font is registered once,
 * by the first call of iconFontFamily(), and its family name is shared by all later paints.
 */
#include "toolkit/ui/components/icons.h"

#include <QFont>
#include <QFontDatabase>
#include <QPainter>
#include <array>
#include <mutex>

#include "toolkit/core/debug_print.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/qt_convert.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/core/semantics.h"

namespace selvane::ui {

namespace {

// The icon names stay inside this initialiser, so they do not meet the view
// layer's own names.
constexpr std::array kAll = [] {
  using namespace icons;
  // The array's size follows from this list, so an entry is added in one place. An icon left out
  // here still draws through its constant, but allIcons() and iconNamed() do not know it.
  return std::to_array<IconData>({
      home,
      dns,
      settings,
      share,
      star,
      starBorder,
      starHalf,
      info,
      infoOutline,
      shield,
      code,
      security,
      public_,
      language,
      privacyTip,
      gavel,
      support,
      supportAgent,
      computer,
      speed,
      analytics,
      people,
      person,
      personOutline,
      timer,
      download,
      upload,
      contentCopy,
      locationOn,
      business,
      error,
      errorOutline,
      refresh,
      close,
      cancel,
      arrowBack,
      arrowBackIos,
      arrowForward,
      arrowForwardIos,
      arrowUpward,
      arrowDownward,
      menu,
      check,
      checkCircle,
      checkCircleOutline,
      mail,
      email,
      lock,
      lockOutline,
      visibility,
      visibilityOff,
      delete_,
      deleteForever,
      deleteOutline,
      deleteSweep,
      notifications,
      notificationsNone,
      notificationsActive,
      exitToApp,
      logout,
      login,
      vpnLock,
      vpnKey,
      darkMode,
      lightMode,
      brightness6,
      palette,
      bugReport,
      feedback,
      help,
      helpOutline,
      search,
      clear,
      expandMore,
      expandLess,
      chevronLeft,
      chevronRight,
      wifi,
      wifiOff,
      signalCellularAlt,
      moreVert,
      moreHoriz,
      add,
      remove,
      edit,
      warning,
      warningAmber,
      chat,
      phone,
      done,
      doneAll,
      campaign,
      systemUpdate,
      openInNew,
      rateReview,
      thumbUp,
      favorite,
      favoriteBorder,
      sync,
      radioButtonChecked,
      radioButtonUnchecked,
      checkBox,
      checkBoxOutlineBlank,
      indeterminateCheckBox,
      keyboardArrowDown,
      keyboardArrowUp,
      keyboardArrowLeft,
      keyboardArrowRight,
      powerSettingsNew,
      bolt,
      flag,
      place,
      map,
      layers,
      history,
      schedule,
      accessTime,
      today,
      event,
      icons::translate,  // not the view layer's translate()
      tune,
      filterList,
      sort,
      storage,
      cloud,
      cloudOff,
      link,
      linkOff,
      qrCode,
      description,
      article,
      send,
      update,
      autorenew,
      block,
      verified,
      verifiedUser,
      adminPanelSettings,
      accountCircle,
      manageAccounts,
      key,
      fingerprint,
      router,
      dashboard,
      apps,
      gridView,
      list,
      viewList,
      toggleOn,
      toggleOff,
      swapHoriz,
      swapVert,
      northEast,
      southWest,
      trendingUp,
      trendingDown,
      networkCheck,
      dataUsage,
      batteryFull,
      smartphone,
      laptop,
      desktopWindows,
      tablet,
  });
}();

// The icon's glyph, centred in a square of its size.
class RenderIcon final : public RenderBox {
 public:
  // These values start as defaults and are filled in by IconView::updateRender(), which also
  // decides what has to be redone after a change.
  IconData data;
  double extent = 24;
  Color color;
  std::string label;
  std::string debugName() const override { return "RenderIcon"; }
  void describeSemantics(SemanticsData& out) const override {
    if (!label.empty()) out.label = label;
  }

 protected:
  // The square depends on extent alone, not on the glyph or the font, so a missing font leaves a
  // blank of the same size and the layout around it does not move.
  void performLayout() override { setSize({extent, extent}); }
  void paintContent(PaintContext& context, QPointF offset) override {
    const std::string& family = iconFontFamily();
    if (family.empty()) return;
    // The size below is in points, 72 to the inch against 96 pixels: an extent of 24 gives 24 * 72
    // / 96 = 18 points. The floor of 0.1 is needed because Qt accepts only point sizes above zero.
    QFont font(QString::fromStdString(family));
    // Points at 96 DPI keep fractional sizes, as the text views do.
    font.setPointSizeF(std::max(0.1, extent) * 72.0 / 96.0);
    font.setHintingPreference(QFont::PreferNoHinting);
    QPainter& p = context.painter;
    // The painter is shared through the context, so the font and pen set here are undone by
    // restore() before anything else is painted with it.
    p.save();
    p.setFont(font);
    p.setPen(toQColor(color));
    const char32_t cp = data.codePoint;
    // The length of 1 is required: cp is a single character with no terminator after it.
    p.drawText(QRectF(offset, size()), Qt::AlignCenter, QString::fromUcs4(&cp, 1));
    p.restore();
  }
};

class IconView final : public RenderView {
 public:
  IconData data;
  double size = 24;
  Color color;
  std::string label;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderIcon>(); }
  void updateRender(RenderBox& render) const override {
    // The cast holds because createRender() above makes nothing but a RenderIcon.
    auto& r = static_cast<RenderIcon&>(render);
    // Only a new size changes the layout. A new glyph or colour keeps the same square and needs
    // just a repaint, so the two cases are tested apart.
    if (r.extent != size) {
      r.extent = size;
      r.markNeedsLayout();
    }
    if (!(r.data == data) || r.color != color) {
      r.data = data;
      r.color = color;
      r.markNeedsPaint();
    }
    r.label = label;
  }
};

}  // namespace

// The span points at a constant array that lives as long as the program, so callers may keep it.
std::span<const IconData> allIcons() { return kAll; }

// A linear scan that compares the stored string, not the C++ identifier: "star_border" finds
// starBorder, while "starBorder" finds nothing.
std::optional<IconData> iconNamed(std::string_view name) {
  for (const IconData& d : kAll) {
    if (name == d.name) return d;
  }
  return std::nullopt;
}

const char* iconFontPath() {
  return "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";
}

const std::string& iconFontFamily() {
  static std::once_flag once;
  static std::string family;
  // Runs once even when several threads ask first, and the others wait for the result. A failure
  // is final too: family stays empty for the rest of the run, and the message is printed a single
  // time. Qt needs its GUI application object before fonts can be added.
  std::call_once(once, [] {
    const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(iconFontPath()));
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (families.isEmpty()) {
      debugPrint(std::string("🔴 icon font missing: ") + iconFontPath());
      return;
    }
    family = families.front().toStdString();
  });
  return family;
}

ViewPtr icon(IconData data, IconOptions options) {
  // The colour is settled when the view is built rather than when icon() is called, since the
  // scope and theme depend on where the icon ends up in the tree.
  return builder([data, options](BuildContext& context) -> ViewPtr {
    auto v = std::make_shared<IconView>();
    v->data = data;
    v->size = options.size;
    const IconColorScope* scope = IconColorScope::maybeOf(context);
    const ThemeData& theme = Theme::of(context);
    v->color = options.color  ? *options.color
               : scope        ? scope->color
                              : theme.iconColor.value_or(theme.colorScheme.onSurfaceVariant);
    v->label = options.semanticLabel;
    return v;
  });
}

ViewPtr iconColor(Color color, ViewPtr child) { return make<IconColorScope>(color, std::move(child)); }

}  // namespace selvane::ui
