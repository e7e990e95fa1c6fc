#pragma once

#include <string>
#include <string_view>

namespace selvane::app {

// The connection state the whole app shares. The screens map it to their link
// states by index, so the declared order is part of the contract.
//
// The connection core (VpnService) is the only writer; every change goes
// through its one state update, which also turns a drop inside a relay run
// into `reconnecting`. A connect or disconnect raises the service's
// generation: a connect overtaken by a newer one returns without touching the
// state, so only the newest request moves it.
enum class VpnState {
  // The start, and where every stop ends: an engine's "disconnected" outside
  // a connect, the end of a disconnect (also when no engine answers), a
  // restore that finds nothing running. Left by a connect (connecting) or a
  // restore that finds a tunnel up (connected).
  disconnected,
  // A road has begun (any connect, the adaptive start) or an engine reports
  // preparing or connecting. Left for connected; for error when the
  // connection timer runs out, a road fails or the engine drops while
  // connecting; for denied; or for authenticating or waitConnection on
  // OpenVPN's words.
  connecting,
  // An engine's "connected" (or the adaptive tunnel's word, or a restore).
  // Starts the one-second samples and the connect log. Left by a disconnect
  // (disconnecting), an engine's drop (disconnected, or reconnecting inside a
  // relay run), error or denied.
  connected,
  // A disconnect has begun, or an engine reports it. Left for disconnected,
  // or error when the stop itself failed.
  disconnecting,
  // A failed connect (after its retries), a timer that ran out, an engine's
  // "error", a relay run that gives up, a failed disconnect. Left by the next
  // connect or disconnect.
  error,
  // Inside a relay run, any drop or error becomes this while the run tries
  // the next route or recovers; also OpenVPN's and the adaptive tunnel's
  // words saying so. Left for connected, or for error or denied when the run
  // gives up.
  reconnecting,
  // Declared for the screens; the connection core never sets it.
  preparing,
  // OpenVPN's "authenticating"; left as connecting is.
  authenticating,
  // An engine's "denied" (it also ends a relay run). Left by the next connect
  // or disconnect; the OpenVPN road connects from here without a stop first.
  denied,
  // An OpenVPN word containing "wait"; the connection timer still runs and
  // ends it in error.
  waitConnection,
};

// The value's name ("waitConnection").
std::string_view name(VpnState state);
// "VpnState." followed by the name.
std::string toString(VpnState state);

}  // namespace selvane::app
