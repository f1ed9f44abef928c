// The platform port: everything the program needs from the desktop.
//
// Plain value handles and free functions over them, one header per concern
// (below). Declared once and defined by exactly one backend at link time:
// shell/gtk for the program, shell/fake for unit tests. Code outside shell/
// never includes a toolkit header. Include the headers of the concerns a file
// uses; this one brings them all.
//
// Threads: the backend's main loop owns every window, web view and tray object.
// Unless a function says otherwise it may be called from any thread; the backend
// runs the work on the main thread (directly when already there, otherwise posted
// and waited on with a bound). What takes the engine time to answer (cookies,
// downloads, dialogs) answers later, on the main thread, through a callback;
// nothing in the port waits for the main thread from the main thread.
#pragma once

#include "shell/app.hpp"        // building and running the application, managed state
#include "shell/cookies.hpp"    // the web view's cookie store
#include "shell/desktop.hpp"    // proxies, resume, open_url, notifications, autostart, message boxes
#include "shell/downloads.hpp"  // download requests, answers and results; the Downloads folder
#include "shell/process.hpp"    // starting processes, restarting this one
#include "shell/tray.hpp"       // the tray icon and its menu
#include "shell/types.hpp"      // Result, Status, the handles, Rect, Icon
#include "shell/web_view.hpp"   // a window's web view: policy, scripts, page calls
#include "shell/window.hpp"     // windows: create, show, place, notices
