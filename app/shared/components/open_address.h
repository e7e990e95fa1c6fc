#pragma once

// Opening a web or mail address in the desktop's own programs, and what the
// person sees when no program takes it: the address itself, to copy.

#include <functional>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app {

// Opens `address` (https:, mailto:) in the program the desktop has for it.
// When none can (no browser, no mail program), shows a dialog with the
// address and a Copy button over the navigator of `context`. Completes with
// whether a program took it.
async::Future<bool> openAddressOrShow(ui::BuildContext& context, std::string address);

// The same as a tap handler: the navigator and the dialog's texts are taken
// from `context` now, so the handler works after that context has gone (a
// closed drawer).
std::function<void()> addressOpener(ui::BuildContext& context, std::string address);

// The dialog alone: the address (the e-mail address and subject of a mailto:
// address) and its Copy button.
void showAddressNotOpened(ui::BuildContext& context, const std::string& address);

// What the dialog shows and copies for an address: an e-mail address and its
// subject for mailto:, else the address unchanged.
struct AddressParts {
  std::string address;  // what Copy puts on the clipboard
  std::string subject;  // empty without one
  bool mail = false;
};
AddressParts addressPartsOf(const std::string& address);

}  // namespace selvane::app
