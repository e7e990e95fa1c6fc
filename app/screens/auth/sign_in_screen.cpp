/*
 * Shows the e-mail form, the provider buttons and the guest link, and starts the matching
 * operation on the account notifier. One form serves sign-in and sign-up, with a flag choosing its
 * fields, texts and call. Sign-in results do not return through the calls: the build watches the
 * account state for the busy flag and the error banner, and a listener on the same state closes
 * the screen once it turns authenticated. Password reset and guest entry instead act when their
 * future completes, after checking that the screen is still shown. Provider and e-mail sign-in
 * pass the terms gate first; reset and guest entry do not.
 */
#include "app/screens/auth/sign_in_screen.h"

#include <chrono>

#include "app/core/localization/app_localizations.h"
#include "app/features/support/page_look.h"
#include "app/features/support/page_style.h"
#include "app/providers/auth_provider.h"
#include "app/screens/auth/sign_in_validation.h"
#include "app/screens/auth/sign_in_views.h"
#include "app/shared/providers/theme_provider.h"
#include "toolkit/ui/components/toggles.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/core/view_root.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/motion/entrance.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/navigation/snack_bar.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/scroll_view.h"
#include "toolkit/ui/text/text.h"
#include "toolkit/ui/text/text_field.h"
#include "toolkit/ui/text/toolkit_localizations.h"

namespace selvane::app {

using namespace ui;
using std::chrono::milliseconds;

namespace {

// Snack bar colours: amber when the user has to do something first, emerald for success, red for
// failure.
constexpr Color kOrange = page_style::amber;
constexpr Color kGreen = page_style::emerald;
constexpr Color kRed = page_style::red;

// Replaces the first match only and returns a text without the placeholder unchanged: "Hi %s" with
// "Ana" gives "Hi Ana". No printf formatting is involved, so other percent signs stay as they are.
std::string replaced(std::string text, std::string_view what, const std::string& with) {
  if (const auto at = text.find(what); at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// The name a successful sign-in is greeted with.
std::string greetingName(const AuthState& state, const AppLocalizations& l10n) {
  if (!state.userModel) return l10n.translate("user");
  return state.userModel->name.empty() ? state.userModel->email : state.userModel->name;
}

// Keeps what must survive a rebuild: the text controllers, the form key and the mode flags.
// Because the controllers live here and not in the fields, the typed e-mail and password remain
// when the user switches between sign-in and sign-up.
class SignInScreenState final : public ConsumerState<SignInScreen> {
 public:
  void dispose() override {
    // The password does not outlive the screen.
    password_.clear();
  }

  ViewPtr buildWithRef(BuildContext& context, state::ConsumerRef& ref) override {
    // watch rebuilds the view when the state changes, while listen runs a side effect for the
    // change. Closing the screen belongs in the listener, since a build can run again for the same
    // state.
    const AuthState auth = ref.watch(authStateProvider);
    ref.listen(authStateProvider,
               [this](const std::optional<AuthState>& previous, const AuthState& next) { onAuthChanged(previous, next); });
    const PageLook look = pageLookOf(context, ref.watch(themeColorProvider));
    const AppLocalizations l10n = AppLocalizations::of(context);
    const bool busy = auth.isLoading;

    // The second time given to slideUp grows down the page, from 100 to 440 ms, so the parts come
    // in one after another. A part added in between should fit into that sequence.
    std::vector<ViewPtr> children{
        entrance(sign_in::header(look, l10n.translate(isSignUp_ ? "create_your_account" : "login_sign_in_continue")),
                 slideDown(milliseconds(600))),
        gap(28),
        entrance(sign_in::socialRow(look, busy, [this] { runIfTermsAccepted([this] { google(); }); },
                                    [this] { runIfTermsAccepted([this] { apple(); }); }),
                 slideUp(milliseconds(500), milliseconds(100))),
        gap(22),
        entrance(sign_in::orDivider(look, l10n.translate("or")), slideUp(milliseconds(500), milliseconds(200))),
        gap(22),
        entrance(sign_in::fieldTheme(context, look, form(&formKey_, formBody(look, l10n, auth))),
                 slideUp(milliseconds(500), milliseconds(310))),
        gap(22),
        entrance(modeSwitch(look, l10n), slideUp(milliseconds(500), milliseconds(380))),
        gap(14),
        entrance(guestLink(look, l10n, busy), slideUp(milliseconds(500), milliseconds(440))),
    };
    // The system insets are added to the fixed margins. With a top inset of 44 the content starts
    // at 100 and the back button at 56, which leaves the button room above the header.
    const MediaData& media = context.media();
    ViewPtr body = scrollView(readableColumn(std::move(children), 440),
                              {.padding = EdgeInsets{24, media.padding.top + 56, 24, media.padding.bottom + 28}});
    std::vector<ViewPtr> layers{body};
    // The back button appears only when there is a route to return to. It is added after the body
    // so that it lies on top of the scrolling content.
    NavigatorState* navigator = NavigatorState::maybeOf(context);
    if (navigator && navigator->canPop()) {
      layers.push_back(positioned({.left = 16, .top = media.padding.top + 12},
                                  sign_in::roundBackButton(look, toolkitText(context, ToolkitText::back),
                                                           [this] { NavigatorState::of(this->context()).maybePop(); })));
    }
    return box({.decoration = BoxDecoration{.gradient = LinearGradient{.begin = alignments::topCenter,
                                                                       .end = alignments::bottomCenter,
                                                                       .colors = {look.bgTop, look.bgBottom}}}},
               stack(std::move(layers), alignments::topLeft, StackFit::expand));
  }

 private:
  ViewPtr formBody(const PageLook& look, const AppLocalizations& l10n, const AuthState& auth) {
    // The validation functions return a translation key, or nothing for valid input, and this maps
    // the key to its text. l10n is captured by value because the validators run after the build
    // has returned, when the object behind the reference is gone.
    auto translated = [l10n](const std::optional<std::string>& key) -> std::optional<std::string> {
      if (!key) return std::nullopt;
      return l10n.translate(*key);
    };
    std::vector<ViewPtr> parts;
    // Appends three entries per call: label, input and a gap of 16. It captures by reference, so
    // it must not be kept beyond this function.
    auto field = [&](const char* label, TextFieldOptions options) {
      options.decoration.filled = true;
      options.decoration.borderRadius = 14;
      parts.push_back(sign_in::fieldLabel(look, l10n.translate(label)));
      parts.push_back(textField(std::move(options)));
      parts.push_back(gap(16));
    };
    if (isSignUp_) {
      field("full_name", {.controller = &name_,
                          .decoration = {.hintText = l10n.translate("enter_full_name"), .prefixIcon = icons::personOutline},
                          .keyboardType = KeyboardType::name,
                          .textInputAction = TextInputAction::next,
                          .validator = [translated](const std::string& v) { return translated(validateFullName(v)); }});
    }
    field("email", {.controller = &email_,
                    .decoration = {.hintText = l10n.translate("enter_email"), .prefixIcon = icons::email},
                    .keyboardType = KeyboardType::emailAddress,
                    .textInputAction = TextInputAction::next,
                    .validator = [translated](const std::string& v) { return translated(validateEmail(v)); }});
    // Copied into the password validator, so the input is judged by the rules of the mode this
    // build showed. switchMode triggers a rebuild, which makes a new validator.
    const bool signUp = isSignUp_;
    ViewPtr eye = iconEye(look, l10n);
    field("password", {.controller = &password_,
                       .decoration = {.hintText = l10n.translate("enter_password"), .prefixIcon = icons::lock,
                                      .suffix = eye},
                       .obscureText = !showPassword_,
                       .keyboardType = KeyboardType::visiblePassword,
                       .onSubmitted = [this](const std::string&) { runIfTermsAccepted([this] { emailAuth(); }); },
                       .validator = [translated, signUp](const std::string& v) {
                         return translated(validatePassword(v, signUp));
                       }});
    // Removes the gap that field() put after the password, because both branches below bring their
    // own spacing of 10. It has to stay directly after the password field; anywhere else it would
    // drop a different part.
    parts.pop_back();
    if (!isSignUp_) {
      const std::string forgot = l10n.translate("forgot_password");
      // The disabled flag is passed to the semantics only. The tap handler stays attached, which
      // is why forgotPassword checks for a running operation itself.
      parts.push_back(align(alignments::centerRight,
                            semantics({.label = forgot, .disabled = auth.isLoading, .button = true},
                                      gestureDetector({.onTap = [this] { forgotPassword(); },
                                                       .behavior = HitTestBehavior::opaque},
                                                      padding(EdgeInsets{8, 10, 2, 6},
                                                              text(forgot, TextStyle{.color = look.accent,
                                                                                     .fontSize = page_style::forgotSize,
                                                                                     .fontWeight = 600}))))));
    } else {
      parts.push_back(gap(10));
    }
    parts.push_back(termsRow(look, l10n));
    parts.push_back(gap(16));
    // Follows the status and not a local flag, so closing the banner has to go through clearError.
    // A failed password reset shows up here too, in addition to its snack bar.
    if (auth.status == AuthStatus::error) {
      parts.push_back(sign_in::errorBanner(look, auth.error.value_or(l10n.translate("error_occurred")),
                                           l10n.translate("close"), [this] { notifier()->clearError(); }));
      parts.push_back(gap(16));
    }
    // The button and submitting from the password field's keyboard take the same path: terms gate,
    // then validation, then the request.
    parts.push_back(sign_in::mainButton(look, l10n.translate(isSignUp_ ? "sign_up" : "sign_in"), auth.isLoading,
                                        [this] { runIfTermsAccepted([this] { emailAuth(); }); }));
    return column(std::move(parts), {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                     .mainAxisSize = MainAxisSize::min});
  }

  ViewPtr iconEye(const PageLook& look, const AppLocalizations& l10n) {
    (void)l10n;
    // The label names what a tap will do, not the present state: while the password is visible it
    // offers to hide it.
    const std::string label = toolkitText(context(), showPassword_ ? ToolkitText::hidePassword : ToolkitText::showPassword);
    return semantics({.label = label, .button = true},
                     gestureDetector({.onTap = [this] { setState([&] { showPassword_ = !showPassword_; }); },
                                      .behavior = HitTestBehavior::opaque},
                                     box({.width = 40, .height = 40, .alignment = alignments::center},
                                         icon(showPassword_ ? icons::visibilityOff : icons::visibility,
                                              {.size = 20, .color = look.textMuted}))));
  }

  ViewPtr termsRow(const PageLook& look, const AppLocalizations& l10n) {
    const TextStyle plain{.color = look.textDim, .fontSize = page_style::termsSize, .height = 1.4};
    TextStyle link = plain;
    link.color = look.accent;
    link.fontWeight = 600;
    const std::string terms = l10n.translate("terms_conditions");
    const std::string privacy = l10n.translate("privacy_policy");
    // The sentence is joined from four translations with no spaces added, so the translated pieces
    // must bring their own. The checkbox repeats the whole sentence as its label, since its
    // visible text is a separate view. A checkbox value of null counts as not accepted.
    return row({checkbox({.value = termsAccepted_,
                          .onChanged = [this](std::optional<bool> v) { setState([&] { termsAccepted_ = v.value_or(false); }); },
                          .activeColor = look.accent,
                          .checkColor = kWhite,
                          .semanticLabel = l10n.translate("i_agree_to_the") + terms + l10n.translate("and_separator") +
                                           privacy}),
                gap(4),
                expanded(richText({{.text = l10n.translate("i_agree_to_the")},
                                   {.text = terms, .style = link, .onTap = [this] { openLegal("/terms"); }},
                                   {.text = l10n.translate("and_separator")},
                                   {.text = privacy, .style = link, .onTap = [this] { openLegal("/privacy"); }}},
                                  plain))});
  }

  ViewPtr modeSwitch(const PageLook& look, const AppLocalizations& l10n) {
    // Names the other mode: the sign-up form offers "sign_in" and the sign-in form offers
    // "sign_up".
    const std::string word = l10n.translate(isSignUp_ ? "sign_in" : "sign_up");
    return row({text(l10n.translate(isSignUp_ ? "already_have_account" : "dont_have_account") + "  ",
                     TextStyle{.color = look.textDim, .fontSize = page_style::modeSwitchSize}),
                semantics({.label = word, .button = true},
                          gestureDetector({.onTap = [this] { switchMode(); }, .behavior = HitTestBehavior::opaque},
                                          padding(EdgeInsets::symmetric(0, 6),
                                                  text(word, TextStyle{.color = look.accent, .fontSize = page_style::modeSwitchSize,
                                                                       .fontWeight = 700}))))},
               {.mainAxisAlignment = MainAxisAlignment::center});
  }

  ViewPtr guestLink(const PageLook& look, const AppLocalizations& l10n, bool busy) {
    const std::string label = l10n.translate("continue_as_guest");
    return center(semantics(
        {.label = label, .disabled = busy, .button = true},
        gestureDetector({.onTap = [this] { continueAsGuest(); }, .behavior = HitTestBehavior::opaque},
                        padding(EdgeInsets::symmetric(12, 8),
                                row({icon(icons::shield, {.size = 18, .color = look.textDim}), gap(8),
                                     text(label, TextStyle{.color = look.textDim, .fontSize = page_style::guestLinkSize, .fontWeight = 600})},
                                    {.mainAxisSize = MainAxisSize::min})))));
  }

  // Uses read because it is called from callbacks, which need the present notifier and no
  // subscription.
  std::shared_ptr<AuthStateNotifier> notifier() { return ref().read(authStateProvider.notifier()); }
  // Asks the provider at the moment of the tap. A value captured by the build could be out of date
  // when a tap lands before the next rebuild.
  bool busy() { return ref().read(authStateProvider).isLoading; }

  // Takes a translation key, not a finished text; forgotPassword therefore shows the state's error
  // text on the messenger directly. Without a messenger above this screen nothing is shown.
  void snack(const std::string& key, Color colour, milliseconds duration) {
    if (MessengerState* messenger = MessengerState::maybeOf(context())) {
      messenger->showSnackBar({.text = AppLocalizations::of(context()).translate(key),
                               .duration = duration,
                               .backgroundColor = colour,
                               .textColor = kWhite});
    }
  }

  // The terms gate: with the box cleared nothing runs, not even validation.
  void runIfTermsAccepted(const std::function<void()>& action) {
    // Checked before the terms, so a tap during a running operation is dropped without the terms
    // notice.
    if (busy()) return;
    if (!termsAccepted_) {
      snack("accept_terms_to_continue", kOrange, milliseconds(3000));
      return;
    }
    action();
  }

  // The future is not awaited because the outcome arrives through the account state: a failure as
  // the error banner, a success in onAuthChanged.
  void google() { async::unawaited(notifier()->signInWithGoogle(), "Google sign-in"); }
  void apple() { async::unawaited(notifier()->signInWithApple(), "Apple sign-in"); }

  void emailAuth() {
    // There may be no form state to validate, in which case nothing is sent. An invalid field
    // stops here as well.
    FormState* form = formKey_.currentState();
    if (!form || !form->validate()) return;
    // E-mail and name are trimmed, but the password goes out exactly as typed, because a space can
    // be part of it: " abc" stays four characters long.
    std::string email = trimmed(email_.text());
    if (isSignUp_) {
      async::unawaited(notifier()->createAccount(std::move(email), password_.text(), trimmed(name_.text())),
                       "sign-up");
    } else {
      async::unawaited(notifier()->signInWithEmailAndPassword(std::move(email), password_.text()), "sign-in");
    }
  }

  void forgotPassword() {
    if (busy()) return;
    // Only an empty address is caught here. Validating the form would also run the password rules,
    // which do not matter for a reset.
    std::string email = trimmed(email_.text());
    if (email.empty()) {
      snack("enter_email_first", kOrange, milliseconds(4000));
      return;
    }
    // The request can finish after the user has left. The callback holds a copy of this guard and
    // tests it before touching the state or the context.
    StillShown shown(*this);
    // The local hides the method of the same name, hence this-> in its own initializer.
    auto notifier = this->notifier();
    notifier->sendPasswordReset(std::move(email)).onComplete([this, shown](const async::Future<void>&) {
      if (!shown()) return;
      // The future's result is not looked at: sendPasswordReset reports a failure through the
      // account state, so the state is read afresh on completion.
      const AuthState state = ref().read(authStateProvider);
      if (state.status != AuthStatus::error) {
        snack("password_reset_sent_inbox", kGreen, milliseconds(4000));
        return;
      }
      if (MessengerState* messenger = MessengerState::maybeOf(context())) {
        messenger->showSnackBar(
            {.text = state.error.value_or(AppLocalizations::of(context()).translate("password_reset_email_failed")),
             .duration = milliseconds(4000),
             .backgroundColor = kRed,
             .textColor = kWhite});
      }
    });
  }

  void continueAsGuest() {
    if (busy()) return;
    StillShown shown(*this);
    notifier()->signInAnonymously().onComplete([this, shown](const async::Future<void>&) {
      // Clears the route history as it opens home, so going back does not lead to this screen
      // again.
      if (shown()) NavigatorState::of(context()).clearAndPushNamed("/home");
    });
  }

  void switchMode() {
    setState([&] { isSignUp_ = !isSignUp_; });
    // Without this, the banner of a failed sign-in would stay on the sign-up form, and the other
    // way round.
    notifier()->clearError();
  }

  // The legal pages open on their own routes, titled and addressed there.
  void openLegal(const char* route) { async::unawaited(NavigatorState::of(context()).pushNamed(route), "a legal page"); }

  // Closes the screen on the step into authenticated. From loading to authenticated it closes;
  // from authenticated to authenticated, such as a refreshed user, it does nothing.
  void onAuthChanged(const std::optional<AuthState>& previous, const AuthState& next) {
    if (!mounted() || closing_) return;
    if (previous && previous->status == AuthStatus::authenticated) return;
    if (next.status != AuthStatus::authenticated) return;
    // Set before the pop, because another state may arrive while the route is leaving, and a
    // second pop would take away the screen underneath.
    closing_ = true;
    // The greeting, the colour, the messenger and the view root are all collected before the pop,
    // while this screen's context can still be used.
    const AppLocalizations l10n = AppLocalizations::of(context());
    const std::string greeting = replaced(l10n.translate("welcome_user"), "%s", greetingName(next, l10n));
    const Color accent = ref().read(themeColorProvider);
    MessengerState* messenger = MessengerState::maybeOf(context());
    // The messenger is held as a raw pointer and used later, so its lifetime is watched through a
    // weak pointer. The callback shows nothing once that has expired.
    std::weak_ptr<void> messengerAlive = messenger ? messenger->lifetime() : std::weak_ptr<void>();
    ViewRoot* root = context().root();
    NavigatorState::of(context()).pop();
    if (!messenger || !root) return;
    // Delays the greeting until after a frame, when the pop has been issued. The callback captures
    // no this, since the screen's state may be gone by then.
    root->addPostFrameCallback([messenger, messengerAlive, greeting, accent] {
      if (messengerAlive.expired()) return;
      messenger->showSnackBar({.text = greeting, .duration = milliseconds(2000), .backgroundColor = accent,
                               .textColor = kWhite});
    });
  }

  friend TextEditingController* selvane::app::signInPasswordController(Element* element);

  FormKey formKey_;
  TextEditingController email_;
  TextEditingController password_;
  TextEditingController name_;
  bool isSignUp_ = false;
  bool showPassword_ = false;
  // Starts ticked, so the terms gate blocks only after the user has cleared the box.
  bool termsAccepted_ = true;
  // Never set back to false: one state object closes its screen at most once.
  bool closing_ = false;
};

}  // namespace

std::unique_ptr<StateBase> SignInScreen::createState() const { return std::make_unique<SignInScreenState>(); }

// The pointer is borrowed from the screen's state and valid only as long as that state lives. A
// null element, or one that holds a different kind of state, gives null.
TextEditingController* signInPasswordController(Element* element) {
  auto* state = element ? dynamic_cast<SignInScreenState*>(element->state()) : nullptr;
  return state ? &state->password_ : nullptr;
}

// The route's future is dropped, so the caller is not told when or why the screen closed. Whether
// someone signed in has to be read from authStateProvider.
void pushSignInScreen(BuildContext& context) {
  async::unawaited(NavigatorState::of(context).push(pageRoute([](BuildContext&) { return make<SignInScreen>(); })),
                   "the sign-in screen");
}

}  // namespace selvane::app
