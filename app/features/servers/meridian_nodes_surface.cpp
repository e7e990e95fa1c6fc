/*
 * Shows the node list with search, filters and a choice of exit, in a phone or a desktop layout.
 * Provider subscriptions fill the state's fields, and each build combines them with the local
 * filters into a fresh ledger, which is packed into a NodesView that the layouts draw from.
 * Choosing a node only sets a preview, pendingId_; apply() hands the node to the parent, and the
 * result comes back through the current-node and connection subscriptions. Handlers work on
 * ledger_, the ledger of the latest build.
 */
#include "app/features/servers/meridian_nodes_surface.h"

#include <unordered_set>

#include "app/core/localization/app_localizations.h"
#include "app/core/providers/app_providers.h"
#include "app/core/providers/server_latency_notifier.h"
#include "app/core/providers/setting_notifiers.h"
#include "app/features/servers/node_list_views.h"
#include "app/features/servers/nodes_controls.h"
#include "app/features/servers/nodes_view.h"
#include "app/features/servers/servers_texts.h"
#include "app/shared/meridian/core/meridian_link.h"
#include "app/shared/meridian/ui/graticule_backdrop.h"
#include "app/shared/meridian/ui/meridian_glyph.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "toolkit/async/settled.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/focus.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/list_view.h"
#include "toolkit/ui/text/text_field.h"

namespace selvane::app {

using namespace ui;
using meridian::MeridianLedger;
using meridian::MeridianNode;

namespace nodes {

// Counts in one pass. Two nodes in DE with latencies 40 and 25 and one in FR without a
// measurement, all in one region, give that region 3 nodes, 2 countries and a best latency of 25.
NodeCounts NodeCounts::of(const MeridianLedger& ledger) {
  NodeCounts counts;
  counts.total = static_cast<int>(ledger.nodes.size());
  std::unordered_set<std::string> codes;
  std::array<std::unordered_set<std::string>, meridian::kMeridianRegions.size()> regionCodes;
  for (const MeridianNode& node : ledger.nodes) {
    codes.insert(node.countryCode());
    const auto rank = static_cast<std::size_t>(meridian::regionRank(node.region()));
    // A region without a valid rank has no slot in the arrays. Its nodes still count in the total
    // and in the countries, so the regions' sums can be smaller than the total. A negative rank
    // becomes a huge number in the unsigned cast and is caught by the same test.
    if (rank >= regionCodes.size()) continue;
    ++counts.regionNodes[rank];
    regionCodes[rank].insert(node.countryCode());
    // An unusable node never supplies the best latency, however quick it is. A region where no
    // usable node has been measured keeps an empty value.
    if (node.usable() && node.latency() && (!counts.regionBest[rank] || *node.latency() < *counts.regionBest[rank])) {
      counts.regionBest[rank] = node.latency();
    }
  }
  counts.countries = static_cast<int>(codes.size());
  for (std::size_t i = 0; i < regionCodes.size(); ++i) counts.regionCountries[i] = static_cast<int>(regionCodes[i].size());
  return counts;
}

}  // namespace nodes

namespace {

bool connectingState(std::optional<VpnState> state) {
  return meridian::linkStateOf(state) == meridian::LinkState::connecting;
}

// The page's grid, painted once into its own layer: the list over it changes
// on every keystroke of a search, and the grid would be stroked again under
// every change. On the desktop the grid's first line lies on the page's left
// edge, beside the sidebar, and half of it falls outside the page: the layer
// takes in that half pixel. (On the phone that edge is the window's.)
ViewPtr gridBackdrop(const meridian::MeridianTokens& t, bool desktop) {
  return repaintBoundary(box({.color = t.bg}, make<meridian::GraticuleBackdrop>(sizedBox(std::nullopt, std::nullopt))), true,
                         desktop ? 0.5 : 0);
}

}  // namespace

std::unique_ptr<StateBase> MeridianNodesSurface::createState() const {
  return std::make_unique<MeridianNodesSurfaceState>();
}

MeridianNodesSurfaceState::MeridianNodesSurfaceState() = default;
MeridianNodesSurfaceState::~MeridianNodesSurfaceState() = default;

// The controllers must exist before the first build, which passes raw pointers to them into the
// views.
void MeridianNodesSurfaceState::initState() {
  search_ = std::make_unique<TextEditingController>();
  searchFocus_ = std::make_unique<FocusNode>("nodes search");
  areaFocus_ = std::make_unique<FocusNode>("nodes area");
  subscribe();
}

// The timer and the subscriptions end first, so that neither can call into the state while its
// controllers are being released.
void MeridianNodesSurfaceState::dispose() {
  toastTimer_.cancel();
  subscriptions_.clear();
  searchFocus_.reset();
  areaFocus_.reset();
  search_.reset();
}

// Registers the six listeners that feed this page. Each one first packs its change into a local
// apply, which hides the method of that name, and then runs it directly or inside setState,
// depending on subscribed_.
void MeridianNodesSurfaceState::subscribe() {
  state::ProviderContainer& container = ProviderScope::containerOf(context());
  nodeLists_ = container.read(sharedNodeListProvider);
  // Each subscription has its own guard: one that throws is reported, and the others are still
  // made. The page then works without that one value.
  auto guarded = [&](const char* what, auto&& body) {
    try {
      body();
    } catch (...) {
      reportUncaught(what, std::current_exception());
    }
  };
  // The first values arrive while subscribing (no rebuild yet); later ones
  // rebuild. The callbacks capture only `this`: its subscriptions end with it.
  guarded("listening to the node list", [&] {
    subscriptions_.push_back(container.listen(
        serversProvider,
        [this](const auto&, const state::AsyncValue<ServerList>& next) {
          // The records are shared with the other pages, not copied.
          std::shared_ptr<const std::vector<VpnServer>> records;
          if (next.hasValue()) records = next.valueOrNull()->shared();
          auto apply = [this, records = std::move(records), loading = next.isLoading(),
                        error = next.hasError() ? next.error() : nullptr] {
            // Loading and error states may carry no value, and the last list is kept then. A
            // failed refresh therefore leaves the nodes on the page, because build looks at
            // loadError_ only when there are none.
            if (records) servers_ = records;
            loading_ = loading;
            loadError_ = error;
          };
          if (subscribed_) setState(apply);
          else apply();
        },
        true));
  });
  guarded("listening to the latencies", [&] {
    subscriptions_.push_back(container.listen(
        serverLatencyProvider,
        [this](const auto&, const LatencyTable& next) {
          auto apply = [this, next] { latencies_ = next; };
          if (subscribed_) setState(apply);
          else apply();
        },
        true));
  });
  guarded("listening to the favourites", [&] {
    subscriptions_.push_back(container.listen(
        favoriteServersProvider,
        [this](const auto&, const std::vector<std::string>& next) {
          // The ordered set drops repeated ids, and its transparent comparison permits lookups
          // with a string view without building a string.
          auto apply = [this, next] { favorites_ = std::set<std::string, std::less<>>(next.begin(), next.end()); };
          if (subscribed_) setState(apply);
          else apply();
        },
        true));
  });
  guarded("listening to the current node", [&] {
    subscriptions_.push_back(container.listen(
        currentServerProvider,
        [this](const auto&, const std::optional<VpnServer>& next) {
          auto apply = [this, next] {
            // The page shows the exit chosen anywhere in the app: a new
            // choice (or none, the smart pick) replaces this page's preview,
            // unless it is the node this page just chose.
            const bool same = current_ && next ? current_->id == next->id : !current_ && !next;
            const bool ours = next && pendingId_ == next->id;
            if (!same && !ours) {
              auto_ = !next;
              pendingId_.reset();
            }
            // Stored after the comparison above, which needs the previous node. It is also stored
            // for the same id, since the record's other fields may have changed.
            current_ = next;
          };
          if (subscribed_) setState(apply);
          else apply();
        },
        true));
  });
  guarded("listening to the connection state", [&] {
    subscriptions_.push_back(container.listen(
        vpnStateProvider,
        [this](const auto&, const state::AsyncValue<VpnState>& next) {
          auto apply = [this, next] {
            // While the state is loading or has failed without a value, it becomes empty instead
            // of keeping the last known one.
            vpnState_ = next.hasValue() ? std::optional<VpnState>(*next.valueOrNull()) : std::nullopt;
          };
          if (subscribed_) setState(apply);
          else apply();
        },
        true));
  });
  guarded("listening to the original location", [&] {
    subscriptions_.push_back(container.listen(
        originalLocationProvider,
        [this](const auto&, const std::optional<IpAddressInfo>& next) {
          auto apply = [this, next] { origin_ = next; };
          if (subscribed_) setState(apply);
          else apply();
        },
        true));
  });
  // Raised after the last listener, so the first values of all six are assigned without asking for
  // a rebuild.
  subscribed_ = true;
}

// Brings nodes_ and counts_ up to date before build reads them. The shared node list may return
// data that is still the same, and the counting is then skipped. This matters because build also
// runs on each change of the search text.
void MeridianNodesSurfaceState::refreshNodes(const std::string& languageCode) {
  meridian::MeridianNodeList list = nodeLists_->listFor(servers_, languageCode, latencies_);
  if (nodes_ && nodes_->sharesWith(list)) return;
  nodes_ = std::move(list);
  // This ledger holds nothing but nodes, so the counts cover the whole list and do not move with
  // the search or the filters.
  MeridianLedger all;
  all.nodes = *nodes_;
  counts_ = std::make_shared<const nodes::NodeCounts>(nodes::NodeCounts::of(all));
}

// Previews a node without connecting. It looks the id up in the ledger last drawn, so an id that
// has since disappeared, or a node that cannot be used, is ignored. Before the first build there
// is no ledger and nothing happens.
void MeridianNodesSurfaceState::select(const std::string& id) {
  if (!ledger_) return;
  const auto& all = ledger_->nodes;
  const auto it = std::find_if(all.begin(), all.end(), [&](const MeridianNode& n) { return n.id() == id; });
  if (it == all.end() || !it->usable()) return;
  setState([&] {
    auto_ = false;
    pendingId_ = id;
  });
}

// Turning auto on drops the preview. select() and apply() do the reverse, so none of these steps
// leaves auto_ on together with a pending node.
void MeridianNodesSurfaceState::toggleAuto() {
  setState([&] {
    auto_ = !auto_;
    if (auto_) pendingId_.reset();
  });
}

// Asks the parent to connect. While a connection is being made, the request is refused with a
// message and the preview stays as it was.
void MeridianNodesSurfaceState::apply(const MeridianNode& node) {
  const AppLocalizations l10n = AppLocalizations::of(context());
  if (connectingState(vpnState_)) {
    showToast(l10n.translate("m_busy_wait"));
    return;
  }
  // Must come before onConnect: the current-node listener recognises this page's own choice by
  // pendingId_, and the provider could report the new node before onConnect returns.
  setState([&] {
    auto_ = false;
    pendingId_ = node.id();
  });
  showToast(servers::fill(l10n.translate("m_switching_to"), {{"%s", node.server().name}}));
  // The outcome comes back through the providers (current node, state).
  if (auto onConnect = view().onConnect) onConnect(node.server());
}

// Spaces around the text are ignored: " de " searches for "de", and typing a space after "de"
// causes no rebuild. Spaces between words are kept.
void MeridianNodesSurfaceState::setQuery(const std::string& text) {
  const std::string trimmed = QString::fromStdString(text).trimmed().toStdString();
  if (trimmed == query_) return;
  setState([&] { query_ = trimmed; });
}

void MeridianNodesSurfaceState::setRegion(std::optional<std::string> region) {
  setState([&] { region_ = std::move(region); });
}

void MeridianNodesSurfaceState::toggleFavoritesOnly() {
  setState([&] { favoritesOnly_ = !favoritesOnly_; });
}

// The field's text and query_ are held separately, so both are cleared. The favourites themselves,
// the preview and auto_ are not touched.
void MeridianNodesSurfaceState::resetFilters() {
  search_->clear();
  searchFocus_->unfocus();
  setState([&] {
    query_.clear();
    region_.reset();
    favoritesOnly_ = false;
  });
}

// Only one message is shown at a time, and a new one replaces the old. It calls setState, so it
// belongs in handlers and not in build.
void MeridianNodesSurfaceState::showToast(std::string text) {
  // Needed when the same text is shown twice: the comparison in the callback could not tell the
  // two apart, and the first timer would take the second message away early.
  toastTimer_.cancel();
  setState([&] { toast_ = text; });
  toastTimer_ = async::Timer::run(kNodesToastDuration, async::whileAlive(lifetime(), [this, text] {
                                    if (!mounted() || toast_ != text) return;
                                    setState([&] { toast_.reset(); });
                                  }));
}

ViewPtr MeridianNodesSurfaceState::build(BuildContext& context) {
  const meridian::MeridianTokens& tokens = meridian::MeridianScope::of(context).tokens;
  const AppLocalizations l10n = AppLocalizations::of(context);
  const std::string language = l10n.locale().languageCode();
  // Has to run before the next lines, which dereference nodes_ and share counts_.
  refreshNodes(language);

  // A new ledger for each build, because the views and their callbacks keep the previous one by
  // shared pointer; changing that in place would alter what they have already drawn.
  auto ledger = std::make_shared<MeridianLedger>();
  ledger->nodes = *nodes_;
  ledger->favorites = favorites_;
  if (current_) ledger->activeId = current_->id;
  ledger->auto_ = auto_;
  ledger->query = query_;
  ledger->regionFilter = region_;
  ledger->favoritesOnly = favoritesOnly_;
  ledger->pendingId = pendingId_;
  ledger_ = ledger;

  // Tests the full list, not the filtered one. A search without matches goes on to the normal
  // layout, where the search field stays within reach.
  if (nodes_->empty()) {
    // The page keeps its title for assistive technology while it has no list.
    // On a phone the top row stays, so the drawer and the account remain in reach.
    auto titled = [&](ViewPtr body) {
      body = semantics({.label = l10n.translate("m_nodes_title"), .header = true}, std::move(body));
      if (view().desktop) return body;
      // The same offsets as in phoneFrame, so the top row does not jump when the first nodes
      // arrive.
      const double top = context.media().padding.top + 4;
      return stack({positionedFill(body), positioned({.left = 20, .top = top, .right = 20}, phoneHeadRow(tokens, l10n))},
                   alignments::topLeft, StackFit::expand);
    };
    auto onRetry = view().onRetry;
    auto retry = [onRetry] {
      if (onRetry) onRetry();
    };
    // An error comes before loading, so a retry that still carries the old error keeps showing the
    // failure. With neither, the list was loaded and is empty: the same view appears with its last
    // argument true and no diagnostic to open.
    if (loadError_) {
      auto onDiagnostic = view().onShowDiagnostic;
      std::exception_ptr error = loadError_;
      return titled(nodes::loadFailure(tokens, l10n, retry, [onDiagnostic, error] {
        if (onDiagnostic) onDiagnostic(error);
      }, false));
    }
    if (loading_) return titled(nodes::loadingView(tokens, l10n));
    return titled(nodes::loadFailure(tokens, l10n, retry, nullptr, true));
  }

  // Gathers all that the layouts need. The tokens, the search controller and its focus node are
  // borrowed as raw pointers and must outlive the views; the ledger, blocks and counts are shared.
  nodes::NodesView v;
  v.tokens = &tokens;
  v.l10n = l10n;
  v.ledger = ledger;
  v.blocks = std::make_shared<const std::vector<meridian::MeridianRegionBlock>>(ledger->blocks());
  v.counts = counts_;
  v.favoriteCount = ledger->favoriteCount();
  v.effectiveId = ledger->effectiveId();
  v.effective = ledger->effective();
  v.targetNode = ledger->target();
  v.currentNode = ledger->active();
  if (current_) v.currentId = current_->id;
  v.link = meridian::linkStateOf(vpnState_);
  v.selfName = servers::selfNameOf(origin_, l10n, language);
  v.search = search_.get();
  v.searchFocus = searchFocus_.get();
  v.toast = toast_;
  // The parent's callbacks may be empty. They are copied and wrapped here, so the views can call
  // them without testing.
  auto onToggleFavorite = view().onToggleFavorite;
  auto onServerDetails = view().onServerDetails;
  v.onSelect = [this](const std::string& id) { select(id); };
  v.onToggleFavorite = [onToggleFavorite](const std::string& id) { if (onToggleFavorite) onToggleFavorite(id); };
  v.onApply = [this](const MeridianNode& node) { apply(node); };
  v.onServerDetails = [onServerDetails](const VpnServer& server) { if (onServerDetails) onServerDetails(server); };
  v.onToggleAuto = [this] { toggleAuto(); };
  v.onQuery = [this](const std::string& text) { setQuery(text); };
  v.onRegion = [this](std::optional<std::string> region) { setRegion(std::move(region)); };
  v.onToggleFavoritesOnly = [this] { toggleFavoritesOnly(); };
  v.onResetFilters = [this] { resetFilters(); };

  return withSearchShortcut(view().desktop ? desktopFrame(context, v) : phoneFrame(context, v));
}

// Both modifiers are registered because Qt reports the Command key as Control on macOS and the
// Control key as Meta. The surrounding node takes the focus at the start, so the keys work before
// anything has been clicked.
ViewPtr MeridianNodesSurfaceState::withSearchShortcut(ViewPtr frame) {
  FocusNode* field = searchFocus_.get();
  auto focusSearch = [field] { field->requestFocus(); };
  return shortcuts({{KeyCombo{Qt::Key_F, Qt::ControlModifier}, focusSearch},
                    {KeyCombo{Qt::Key_F, Qt::MetaModifier}, focusSearch}},
                   focus({.node = areaFocus_.get(), .autofocus = true}, std::move(frame)));
}

namespace {

// The rows of the list as one lazily built list: `lead` items first, then the
// blocks' entries (or the empty state), then `tail`.
struct ListParts {
  std::vector<ViewPtr> lead;
  std::shared_ptr<const std::vector<nodes::ListEntry>> entries;
  ViewPtr empty;
  std::vector<ViewPtr> tail;
};

// Joins three groups under one running index. With 2 lead items, 5 entries and 1 tail item the
// count is 8: indices 0 and 1 are lead, 2 to 6 are entries 0 to 4, and 7 is the tail. With an
// empty view the middle is one row, at index 2.
ViewPtr lazyList(const nodes::NodesView& v, ListParts parts, bool compact, ViewPtr nativeAd, EdgeInsets entryPadding,
                 std::optional<double> maxWidth, ListViewOptions options) {
  const int lead = static_cast<int>(parts.lead.size());
  const int entries = parts.entries ? static_cast<int>(parts.entries->size()) : 0;
  const int body = parts.empty ? 1 : entries;
  const int count = lead + body + static_cast<int>(parts.tail.size());
  // The sizes are read before this move empties parts. The builder runs later, as rows come into
  // view, so it keeps shared copies and no references to this call's arguments.
  auto shared = std::make_shared<const ListParts>(std::move(parts));
  auto view = std::make_shared<const nodes::NodesView>(v);
  return listView(
      count,
      [shared, view, lead, body, compact, nativeAd, entryPadding, maxWidth](BuildContext&, int index) -> ViewPtr {
        if (index < lead) return shared->lead[static_cast<std::size_t>(index)];
        if (index >= lead + body) return shared->tail[static_cast<std::size_t>(index - lead - body)];
        ViewPtr item = shared->empty ? shared->empty
                                     : nodes::listEntryView(*view, (*shared->entries)[static_cast<std::size_t>(index - lead)],
                                                            compact, nativeAd);
        // Only the middle rows receive the padding and the width limit. Lead and tail items bring
        // their own spacing, and the limit includes the padding.
        item = padding(entryPadding, item);
        return maxWidth ? maxWidthBox(*maxWidth, item) : item;
      },
      options);
}

}  // namespace

// Used by the normal phone layout and by the pages without a list, so it takes the tokens and
// texts directly and not a NodesView, which does not exist yet in the second case.
ViewPtr MeridianNodesSurfaceState::phoneHeadRow(const meridian::MeridianTokens& t, const AppLocalizations& l10n) {
  std::vector<ViewPtr> headRow{meridian::brandLockup(l10n.translate("app_name"), 24, true), spacer()};
  for (const ViewPtr& action : view().shellActions) {
    headRow.push_back(action);
    headRow.push_back(gap(8));
  }
  headRow.push_back(nodes::avatarChip(t, l10n.translate("m_account_settings"), servers::avatarLetterOf(l10n),
                                      view().onOpenSettings));
  return row(std::move(headRow));
}

// The controls are one lead item of the list and scroll away with it; only the top row stays
// fixed. The layers are stacked in order, with the switch bar and the toast above the list.
ViewPtr MeridianNodesSurfaceState::phoneFrame(BuildContext& context, const nodes::NodesView& v) {
  const meridian::MeridianTokens& t = v.t();
  const MediaData& media = context.media();
  const bool pending = v.l().hasPendingSwitch();

  std::vector<ViewPtr> controls{nodes::pageHead(v, nodes::favoritesToggle(v), 26, true), gap(14), nodes::routeRail(v), gap(12),
                                nodes::autoCard(v), gap(14), nodes::searchField(v, false), gap(10), nodes::filterChips(v)};
  for (const ViewPtr& header : view().headerViews) {
    controls.push_back(gap(10));
    controls.push_back(header);
  }
  controls.push_back(gap(6));

  ListParts parts;
  parts.lead.push_back(padding({18, 16, 18, 0}, column(std::move(controls), {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                               .mainAxisSize = MainAxisSize::min})));
  if (!v.blocks->empty()) {
    parts.lead.push_back(gap(4));
    // listEntriesOf is told whether there is an ad card, and the same card is passed to lazyList
    // below. The two must agree, or an entry could have no view to show.
    parts.entries = std::make_shared<const std::vector<nodes::ListEntry>>(
        nodes::listEntriesOf(*v.blocks, view().nativeAdCard != nullptr));
  } else {
    parts.lead.push_back(gap(8));
    parts.empty = nodes::emptyState(v);
  }
  // Leaves room to scroll the last row clear of whatever floats at the bottom. With a bottom inset
  // of 34 this is 110 while a switch is pending and 58 otherwise.
  parts.tail.push_back(sizedBox(std::nullopt, media.padding.bottom + (pending ? 76 : 24)));
  ViewPtr list = lazyList(v, std::move(parts), true, view().nativeAdCard, {18, 0, 18, 0}, std::nullopt,
                          {.physics = ScrollPhysics::always, .estimatedItemExtent = 52});

  std::vector<ViewPtr> layers{
      positionedFill(gridBackdrop(t, false)),
      positionedFill(column({padding({20, media.padding.top + 4, 20, 0}, phoneHeadRow(t, v.l10n)), expanded(list)},
                            {.crossAxisAlignment = CrossAxisAlignment::stretch}))};
  if (pending && v.target()) {
    layers.push_back(positioned({.left = 12, .right = 12, .bottom = media.padding.bottom + 8}, nodes::switchBar(v)));
  }
  if (v.toast) {
    // Uses the same 76 as the list's tail, so the toast sits above the switch bar and not on it.
    // Without a pending switch it drops to 16 above the inset.
    layers.push_back(positioned({.left = 24, .right = 24, .bottom = media.padding.bottom + (pending ? 76 : 16)},
                                center(nodes::toastPill(t, *v.toast))));
  }
  return stack(std::move(layers), alignments::topLeft, StackFit::expand);
}

// Unlike on the phone, the head stays in place and only the list under it scrolls. The list and
// the head share the 24 side padding and the limit of 760, which keeps their edges in line.
ViewPtr MeridianNodesSurfaceState::desktopFrame(BuildContext& context, const nodes::NodesView& v) {
  const meridian::MeridianTokens& t = v.t();
  std::vector<ViewPtr> head{
      nodes::pageHead(v, text(v.tr("m_nodes_source_short"), meridian::MeridianType::micro(t.textMuted)), 24, false),
      gap(14),
      row({expanded(nodes::searchField(v, true)), gap(10), nodes::favoritesToggle(v)}),
      gap(10),
      nodes::filterChips(v)};
  for (const ViewPtr& header : view().headerViews) {
    head.push_back(gap(10));
    head.push_back(header);
  }

  ViewPtr list;
  if (!v.blocks->empty()) {
    ListParts parts;
    parts.entries = std::make_shared<const std::vector<nodes::ListEntry>>(
        nodes::listEntriesOf(*v.blocks, view().nativeAdCard != nullptr));
    list = lazyList(v, std::move(parts), false, view().nativeAdCard, {}, 760.0,
                    {.padding = {24, 14, 24, 28}, .estimatedItemExtent = 52, .scrollbar = true});
  } else {
    list = align(alignments::topCenter, padding({24, 0, 24, 0}, maxWidthBox(420, nodes::emptyState(v))));
  }

  std::vector<ViewPtr> centreLayers{
      positionedFill(gridBackdrop(t, true)),
      positionedFill(column({padding({24, 18, 24, 0}, maxWidthBox(760, column(std::move(head), {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                                               .mainAxisSize = MainAxisSize::min}))),
                             expanded(list)},
                            {.crossAxisAlignment = CrossAxisAlignment::stretch}))};
  if (v.toast) {
    centreLayers.push_back(positioned({.left = 24, .right = 24, .bottom = 24}, center(nodes::toastPill(t, *v.toast))));
  }
  std::vector<ViewPtr> columns{sizedBox(272, std::nullopt, nodes::sidebar(v)),
                               expanded(stack(std::move(centreLayers), alignments::topLeft, StackFit::expand))};
  // The panel takes its 300 from the centre column. In a window 1400 wide with the panel shown,
  // 1400 - 272 - 300 leaves 828, or 780 inside the padding, so the list still has its full 760.
  // Below the minimum width the panel is left out and the centre takes that space.
  if (context.media().size.width() >= kDetailPanelMinWidth) columns.push_back(sizedBox(300, std::nullopt, nodes::detailPanel(v)));
  return row(std::move(columns), {.crossAxisAlignment = CrossAxisAlignment::stretch});
}

}  // namespace selvane::app
