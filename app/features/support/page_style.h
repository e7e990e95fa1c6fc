#pragma once

// The palette and sizes of the screens that share the page look (support,
// about, diagnostics, the inbox, sign-in and the legal pages), each named
// once. Colours that follow the theme variant come from PageLook and the
// design system's tokens; these are the screens' own.

#include "toolkit/ui/paint/color.h"

namespace selvane::app::page_style {

// The page: its cards, the tint of a dark card and the light card's shadow.
inline constexpr ui::Color cardLift{0xFFFFFFFF};    // mixed into a dark card
inline constexpr ui::Color cardShadow{0x0F0F2C3A};
inline constexpr double cardRadius = 18;
inline constexpr ui::Color wellDark{0x0DFFFFFF};    // a recessed box on a dark page
inline constexpr ui::Color wellLight{0x0A0F2C3A};
inline constexpr double grabHandleRadius = 2;

// Colours with a meaning: the contact tiles, notices and actions.
inline constexpr ui::Color emerald{0xFF10B981};     // live chat, success
inline constexpr ui::Color blue{0xFF3B82F6};        // e-mail
inline constexpr ui::Color amber{0xFFF59E0B};       // questions, warnings
inline constexpr ui::Color red{0xFFEF4444};         // bugs, errors, destructive actions
inline constexpr ui::Color violet{0xFF8B5CF6};      // requests
inline constexpr ui::Color onAction{0xFFFFFFFF};    // text on a filled action

// Support.
inline constexpr double supportTitleSize = 28;
inline constexpr double supportSubtitleSize = 15;
inline constexpr double contactTitleSize = 16;
inline constexpr double contactBodySize = 13;
inline constexpr double actionTitleSize = 15;
inline constexpr double actionBodySize = 12.5;
inline constexpr double responseTitleSize = 15;
inline constexpr double responseBodySize = 13;
inline constexpr double responseRadius = 16;
inline constexpr double sectionTitleSize = 18;      // also the about page's section heads
inline constexpr double faqQuestionSize = 15;
inline constexpr double faqAnswerSize = 14;
inline constexpr double faqItemRadius = 14;
inline constexpr ui::Color faqItemDark{0x0FFFFFFF};
inline constexpr ui::Color faqItemLight{0x080F2C3A};
inline constexpr ui::Color barrierDark{0x9E000000};
inline constexpr ui::Color barrierLight{0x57000000};
inline constexpr double sheetTitleSize = 20;
inline constexpr double dialogTitleSize = 20;
inline constexpr double dialogBodySize = 14.5;

// About.
inline constexpr ui::Color brandCyan{0xFF00C2FF};   // the app icon's gradient
inline constexpr ui::Color brandBlue{0xFF0044BB};
inline constexpr double appIconRadius = 24;
inline constexpr double appNameSize = 32;
inline constexpr double taglineSize = 15;
inline constexpr double factLabelSize = 12.5;
inline constexpr double factValueSize = 16;
inline constexpr double aboutBodySize = 14;
inline constexpr double aboutLinkSize = 14;
inline constexpr double featureEmojiSize = 22;
inline constexpr double featureTitleSize = 15;
inline constexpr double featureBodySize = 13;

// Sign-in.
inline constexpr ui::Color googleBlue{0xFF4285F4};  // the four colours of the Google mark
inline constexpr ui::Color googleGreen{0xFF34A853};
inline constexpr ui::Color googleYellow{0xFFFBBC05};
inline constexpr ui::Color googleRed{0xFFEA4335};
inline constexpr ui::Color googleInk{0xFF1F1F1F};
inline constexpr ui::Color googleBorderDark{0x00000000};
inline constexpr ui::Color googleBorderLight{0x1F0F172A};
inline constexpr ui::Color appleBorderDark{0x33FFFFFF};
inline constexpr ui::Color appleBorderLight{0xFF000000};
inline constexpr ui::Color busyTop{0xFF9CA3AF};     // the main button while busy
inline constexpr ui::Color busyBottom{0xFF6B7280};
inline constexpr ui::Color fieldFillLight{0xFFF5F8FA};
inline constexpr double socialButtonRadius = 14;
inline constexpr double socialLabelSize = 15.5;
inline constexpr double signInTitleSize = 30;
inline constexpr double signInSubtitleSize = 15.5;
inline constexpr double orWordSize = 12.5;
inline constexpr double fieldLabelSize = 14;
inline constexpr double fieldTextSize = 15.5;
inline constexpr double errorBannerRadius = 12;
inline constexpr double errorSize = 13.5;
inline constexpr double mainButtonSize = 16.5;
inline constexpr double mainButtonRadius = 16;
inline constexpr double forgotSize = 13.5;
inline constexpr double termsSize = 13;
inline constexpr double modeSwitchSize = 14;
inline constexpr double guestLinkSize = 14.5;

// The inbox.
inline constexpr ui::Color notificationRed{0xFFE53935};
inline constexpr ui::Color notificationGreen{0xFF43A047};
inline constexpr ui::Color notificationOrange{0xFFFB8C00};
inline constexpr double typeLabelSize = 11;
inline constexpr double metaSize = 13;
inline constexpr double entryTitleSize = 15;
inline constexpr double entryBodySize = 13.5;
inline constexpr double timeSize = 12;
inline constexpr double entryRadius = 16;
inline constexpr double emptyTitleSize = 20;
inline constexpr double emptyBodySize = 14;
inline constexpr double detailTitleSize = 18;
inline constexpr double detailBodySize = 15;
inline constexpr double detailHeadSize = 15;
inline constexpr double detailLinesSize = 12.5;
inline constexpr double detailLinesRadius = 10;
inline constexpr double confirmTitleSize = 18;
inline constexpr double confirmBodySize = 14;

// The legal pages.
inline constexpr ui::Color coverPaper{0xFFFFFFFF};  // hides the page until it has loaded
inline constexpr ui::Color coverSpinner{0xFF2196F3};
inline constexpr double legalErrorTitleSize = 18;
inline constexpr double legalErrorBodySize = 14;
inline constexpr double legalErrorDetailSize = 12;

}  // namespace selvane::app::page_style
