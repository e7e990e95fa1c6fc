#pragma once

// The entry points of the host's core library (libselvane_host), which the
// launcher loads once its launch screen is on screen. The launcher links
// only Qt, so that screen comes as fast as a bare window's; everything the
// app needs is loaded behind it.

class QWindow;

// Chooses the data folder, trusts --trust-ca, makes the VPN framework,
// registers the plug-ins, names the web engine's library and the
// configuration file, then starts the app, whose window replaces
// `launchWindow`. Returns kSelvaneAppRunning (app/app_entry.h) when the loop
// should run, else the exit code (1: the host cannot start, said on the log).
extern "C" int selvane_host_start(int argc, char** argv, QWindow* launchWindow);
// After the loop, before the application object goes.
extern "C" void selvane_host_stop();

// Their names, for dlsym.
inline constexpr const char* kHostStartEntry = "selvane_host_start";
inline constexpr const char* kHostStopEntry = "selvane_host_stop";
