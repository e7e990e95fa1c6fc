/*
 * Turns an inbox entry and a set of colours into view trees: a card for the list, an empty state
 * and a detail sheet. The functions keep no state of their own; the time text and the handlers for
 * tap, delete and refresh come in through the options, so the caller decides what an action does.
 * The empty state and the sheet copy their options into a builder that runs later with a context,
 * from which they take the translations. Card and sheet share the badge and the type label, so an
 * entry looks alike in both.
 */
#include "app/features/notifications/notification_views.h"

#include <utility>

#include "app/core/localization/app_localizations.h"
#include "app/features/notifications/notification_presentation.h"
#include "app/features/support/page_style.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/components/pressable.h"
#include "toolkit/ui/components/surfaces.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/navigation/bottom_sheet.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/scroll_view.h"
#include "toolkit/ui/text/text.h"
#include "toolkit/ui/text/toolkit_localizations.h"

namespace selvane::app {

using namespace ui;

namespace {

constexpr IconData kNotificationsOff{0xe7f6, "notifications_off"};
// The monospace face of the data box (Noto Sans Mono CJK, from fonts-noto-cjk).
constexpr const char* kMonospaceFamily = "Noto Sans Mono CJK SC";

// Corner radius and glyph scale with `size`: the card's 40 gives a radius of 11.2 and a glyph of
// 20, the sheet's 44 gives 12.32 and 22. An unknown or empty type still gets a badge, with the
// bell.
ViewPtr typeBadge(const AppNotification& entry, const NotificationColors& colors, double size) {
  return box({.width = size,
              .height = size,
              .decoration = BoxDecoration{.color = colors.accent.withOpacity(0.12),
                                          .borderRadius = BorderRadius::circular(size * 0.28)},
              .alignment = alignments::center},
             icon(notificationIcon(entry.type), {.size = size * 0.5, .color = colors.accent}));
}

// Both callers test for an empty type first and then leave out the label together with its gap.
ViewPtr typeLabel(const AppNotification& entry, const NotificationColors& colors) {
  return text(notificationTypeLabel(entry.type),
              TextStyle{.color = colors.accent, .fontSize = page_style::typeLabelSize, .fontWeight = 600, .letterSpacing = 0.6},
              {.maxLines = 1, .ellipsis = true});
}

// The value alone is flexible, so a long one has to fit into the width left by the icon and the
// label. The colon is added here; callers pass the bare label.
ViewPtr metaRow(IconData glyph, const std::string& label, const std::string& value, Color valueColor,
                const NotificationColors& colors) {
  return row({icon(glyph, {.size = 16, .color = colors.secondaryText}), gap(8),
              text(label + ": ", TextStyle{.color = colors.secondaryText, .fontSize = page_style::metaSize}),
              flexible(text(value, TextStyle{.color = valueColor, .fontSize = page_style::metaSize, .fontWeight = 600}))});
}

}  // namespace

// Every variant other than mist counts as dark. The accent is a separate argument and is not read
// from the tokens; the remaining colours are, so they follow the variant that was passed.
NotificationColors NotificationColors::of(const meridian::MeridianTokens& tokens, Color accent) {
  return {.dark = tokens.variant != meridian::ThemeVariant::mist,
          .accent = accent,
          .background = tokens.bg,
          .card = tokens.surface,
          .border = tokens.hairline,
          .text = tokens.text,
          .secondaryText = tokens.textDim};
}

// Builds the content once and wraps it in a pressable that redraws the frame around it. Optional
// parts are added together with the gap before them, so a missing type or body leaves no blank
// space.
ViewPtr notificationCard(NotificationCardOptions o) {
  const NotificationColors& c = o.colors;
  const AppNotification& entry = o.entry;
  std::vector<ViewPtr> heading{text(entry.title, TextStyle{.color = c.text, .fontSize = page_style::entryTitleSize, .fontWeight = 700},
                                    {.maxLines = 2, .ellipsis = true})};
  if (!entry.type.empty()) {
    heading.push_back(gap(3));
    heading.push_back(typeLabel(entry, c));
  }
  // The heading is expanded and takes the spare width, which keeps the unread dot and the delete
  // button at the end of the row whatever the length of the title.
  std::vector<ViewPtr> top{typeBadge(entry, c, 40), gap(12),
                           expanded(column(std::move(heading), {.crossAxisAlignment = CrossAxisAlignment::start}))};
  if (!entry.isRead) {
    top.push_back(gap(8));
    // The dot has no text, so the label is what tells assistive technology that the entry is
    // unread.
    top.push_back(semantics({.label = o.unreadLabel},
                            box({.width = 9,
                                 .height = 9,
                                 .decoration = BoxDecoration{.color = c.accent, .shape = BoxShape::circle}})));
  }
  // Added after the optional dot, so the button keeps its place when the entry becomes read and
  // the dot goes.
  top.push_back(iconButton(icons::deleteOutline,
                           {.onPressed = o.onDelete, .tooltip = o.deleteTooltip, .iconSize = 20,
                            .color = kNotificationRed}));

  std::vector<ViewPtr> content{row(std::move(top), {.crossAxisAlignment = CrossAxisAlignment::start})};
  if (!entry.body.empty()) {
    content.push_back(gap(6));
    content.push_back(text(entry.body, TextStyle{.color = c.secondaryText, .fontSize = page_style::entryBodySize, .height = 1.35},
                           {.maxLines = 2, .ellipsis = true}));
  }
  content.push_back(gap(10));
  content.push_back(row({icon(icons::accessTime, {.size = 14, .color = c.secondaryText}), gap(5),
                         text(o.timeAgo, TextStyle{.color = c.secondaryText, .fontSize = page_style::timeSize})}));

  auto onTap = o.onTap;
  ViewPtr inner = column(std::move(content), {.crossAxisAlignment = CrossAxisAlignment::stretch});
  // The margin of 6 above and below adds up to 12 between two cards stacked directly on each
  // other.
  return padding(EdgeInsets{16, 6, 16, 6},
                 pressable({.onTap = onTap, .semantics = {.label = entry.title}},
                           [c, inner, unread = !entry.isRead](BuildContext&, const ControlState& state) {
                             // An unread card differs from a read one in two ways: the dot above
                             // and this accent-tinted edge.
                             const Color edge = unread ? c.accent.withOpacity(0.35) : c.border;
                             return box({.padding = EdgeInsets{14, 12, 6, 12},
                                         .decoration = BoxDecoration{
                                             .color = state.pressed ? c.card.withOpacity(0.85) : c.card,
                                             .border = Border::all(BorderSide{edge, 1}),
                                             .borderRadius = BorderRadius::circular(page_style::entryRadius)}},
                                        inner);
                           }));
}

// Wrapped in a builder because the translations need a context, which the function is not given.
// The options are captured by value since the builder outlives the call.
ViewPtr notificationsEmptyState(NotificationsEmptyOptions o) {
  return builder([o](BuildContext& context) -> ViewPtr {
    const AppLocalizations l10n = AppLocalizations::of(context);
    const NotificationColors& c = o.colors;
    return center(padding(
        EdgeInsets::all(32),
        column({box({.width = 88,
                     .height = 88,
                     .decoration = BoxDecoration{.color = c.accent.withOpacity(0.10), .shape = BoxShape::circle},
                     .alignment = alignments::center},
                    icon(kNotificationsOff, {.size = 42, .color = c.accent})),
                gap(20),
                text(l10n.translate("no_notifications"), TextStyle{.color = c.text, .fontSize = page_style::emptyTitleSize, .fontWeight = 700},
                     {.align = TextAlign::center}),
                gap(8),
                text(l10n.translate("no_notifications_yet"), TextStyle{.color = c.secondaryText, .fontSize = page_style::emptyBodySize},
                     {.align = TextAlign::center}),
                gap(24),
                filledButton(l10n.translate("refresh"), {.onPressed = o.onRefresh,
                                                         .icon = icons::refresh,
                                                         .backgroundColor = c.accent,
                                                         .foregroundColor = page_style::onAction})},
               {.mainAxisSize = MainAxisSize::min})));
  });
}

// The builder makes the whole sheet from a copy of the options. The status and time shown are
// therefore those of the copied entry: if the inbox later marks it as read, an open sheet still
// says "unread".
ViewPtr notificationDetailSheet(NotificationDetailOptions o) {
  return draggableSheet(
      {.initialFraction = 0.55, .minFraction = 0.35, .maxFraction = 0.85},
      [o](BuildContext& context, ScrollController& controller) -> ViewPtr {
        const AppLocalizations l10n = AppLocalizations::of(context);
        const NotificationColors& c = o.colors;
        const AppNotification& entry = o.entry;
        // Looked up while the context is at hand; the close and delete handlers keep the pointer,
        // so it has to stay valid for as long as they can be pressed.
        NavigatorState* navigator = &NavigatorState::of(context);

        std::vector<ViewPtr> titles{text(entry.title, TextStyle{.color = c.text, .fontSize = page_style::detailTitleSize, .fontWeight = 700})};
        if (!entry.type.empty()) {
          titles.push_back(gap(3));
          titles.push_back(typeLabel(entry, c));
        }
        // Built apart from the details because it goes above the scroll view: the title and the
        // close button stay in reach while a long body scrolls.
        ViewPtr header = padding(
            EdgeInsets{20, 4, 8, 12},
            row({typeBadge(entry, c, 44), gap(12),
                 expanded(column(std::move(titles), {.crossAxisAlignment = CrossAxisAlignment::start})),
                 iconButton(icons::close, {.onPressed = [navigator] { navigator->pop(); },
                                           .tooltip = toolkitText(context, ToolkitText::close),
                                           .color = c.secondaryText})},
                {.crossAxisAlignment = CrossAxisAlignment::start}));

        // The body is selectable and has no line limit here, whereas the card cuts it after two
        // lines.
        std::vector<ViewPtr> details{
            text(entry.body, TextStyle{.color = c.text, .fontSize = page_style::detailBodySize, .height = 1.45}, {.selectable = true}),
            gap(20),
            metaRow(icons::accessTime, l10n.translate("received"), o.timeAgo, c.text, c),
            gap(10),
            metaRow(entry.isRead ? icons::checkCircle : icons::radioButtonUnchecked, l10n.translate("status"),
                    l10n.translate(entry.isRead ? "read" : "unread"),
                    entry.isRead ? kNotificationGreen : kNotificationOrange, c)};
        // Empty when the entry has no data, when the data is not a JSON object and when the object
        // has no pairs; the heading and the box are then left out together.
        const std::string lines = notificationDataLines(entry);
        if (!lines.empty()) {
          details.push_back(gap(20));
          details.push_back(
              text(l10n.translate("details"), TextStyle{.color = c.text, .fontSize = page_style::detailHeadSize, .fontWeight = 700}));
          details.push_back(gap(8));
          // `dark` matters here alone among these views: the box's fill comes from the page style,
          // not from the tokens, and has to be chosen by hand.
          details.push_back(box({.padding = EdgeInsets::all(12),
                                 .decoration = BoxDecoration{.color = c.dark ? page_style::wellDark : page_style::wellLight,
                                                             .border = Border::all(BorderSide{c.border, 1}),
                                                             .borderRadius = BorderRadius::circular(page_style::detailLinesRadius)}},
                                text(lines,
                                     TextStyle{.color = c.text,
                                               .fontSize = page_style::detailLinesSize,
                                               .height = 1.5,
                                               .fontFamily = kMonospaceFamily},
                                     {.selectable = true})));
        }
        details.push_back(gap(24));
        // Copied so that the button's handler owns the callback and does not refer to the options
        // held by the sheet's builder.
        auto onDelete = o.onDelete;
        details.push_back(outlinedButton(l10n.translate("delete_notification"),
                                         {.onPressed =
                                              [navigator, onDelete] {
                                                // The sheet is closed before the entry is deleted,
                                                // so the delete handler runs after the pop and must
                                                // not pop again, or it would close the screen
                                                // beneath.
                                                navigator->pop();
                                                // Calling an empty std::function throws, so a caller
                                                // that sets no handler gets a button that just
                                                // closes the sheet.
                                                if (onDelete) onDelete();
                                              },
                                          .icon = icons::deleteOutline,
                                          .foregroundColor = kNotificationRed,
                                          .expand = true}));

        // The controller comes from draggableSheet and is merely borrowed, so this view must not
        // outlive the sheet.
        ViewPtr scroll = scrollView(column(std::move(details), {.crossAxisAlignment = CrossAxisAlignment::stretch}),
                                    {.controller = &controller, .padding = EdgeInsets{20, 16, 20, 28}});
        // Rounded at the top corners alone, since the sheet rises from the bottom edge.
        return box({.decoration = BoxDecoration{.color = c.card,
                                                .borderRadius = BorderRadius{24, 24, 0, 0}}},
                   column({gap(8), center(dragHandle()), gap(8), header, divider(1, 0, 0, c.border), expanded(scroll)},
                          {.crossAxisAlignment = CrossAxisAlignment::stretch}));
      });
}

}  // namespace selvane::app
