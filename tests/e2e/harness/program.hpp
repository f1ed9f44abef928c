// The program under test (build/rolodeck) on the session's desktop: its
// copies, its windows and its tray item as the desktop sees them, what it
// asked of the stand-in and of the desktop's browser, and clicks on its page.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "display.hpp"
#include "harness/common.hpp"
#include "harness/desktop_bus.hpp"
#include "harness/session.hpp"
#include "harness/stand_in_log.hpp"
#include "stand_in_pages.hpp"

namespace e2e {

// The program under test (build/rolodeck).
fs::path program_path();
// The program's environment: nothing of the caller's, only the session's.
std::vector<std::string> program_env(const Session& s);
// Starts a copy of the program; its output goes to s.app_log(n), n counting from 1.
std::expected<pid_t, std::string> launch(Session& s, const std::vector<std::string>& args = {});
// launch() and remember it as s.app.
std::expected<pid_t, std::string> start_app(Session& s, const std::vector<std::string>& args = {});
std::string app_log(const Session& s);  // the output of the copy started last
// The arguments of each action of the program's desktop entry (its
// "[Desktop Action <name>]" groups), by name, from the Exec line after the
// command's name ("rolodeck", which launch() replaces with the program under test).
std::map<std::string, std::vector<std::string>> desktop_actions();
// A key of the desktop entry's main group ("StartupNotify"), or "".
std::string desktop_entry_value(const std::string& key);

// The program's main window: of its top-level windows titled "Rolodeck" the
// largest (GTK's client leader window carries the title too, at 10 x 10).
std::optional<XWindow> main_window(const Session& s);
// The program's main window once it exists (mapped or not).
std::optional<XWindow> wait_main_window(const Session& s, milliseconds timeout = 30s);
// Waits until the main window is viewable (or, with false, not viewable).
std::optional<XWindow> wait_mapped(const Session& s, bool mapped, milliseconds timeout = 15s);
// The main window once two looks in a row pass `at_rest(now, before)`: a
// window manager or compositor may still be applying a move or a resize.
// Nothing when they do not within the timeout.
std::optional<XWindow> wait_at_rest(const Session& s,
                                    const std::function<bool(const XWindow& now, const XWindow& before)>& at_rest,
                                    milliseconds timeout);
// The program's tray item once registered with the watcher.
std::optional<TrayItem> wait_tray_item(Session& s, milliseconds timeout = 30s);
// The menu of the tray item registered last.
std::expected<MenuEntry, std::string> tray_menu(Session& s);
// Clicks the tray menu entry with that label, as a panel does.
Status choose(Session& s, const std::string& label);
// Chooses Quit, the tray menu's last entry in whichever language, and waits
// for the program to end and its tray item to go.
Status quit_from_tray_menu(Session& s);
// The first request matching `match` that reached the stand-in.
std::optional<Request> wait_request(const Session& s, const std::function<bool(const Request&)>& match,
                                    milliseconds timeout = 30s);
// Addresses the desktop's default browser was asked to open, in order.
std::vector<std::string> opened_urls(const Session& s);
// How far the contacts page is drawn below the window's top edge: the program
// may draw its own bar over the page or push the page down. Found from the
// stand-in's status strip; nothing when the contacts page is not on screen.
std::optional<int> page_offset(const XWindow& w);
// Clicks the middle of a box of the contacts page in the main window, once
// the page is on screen (waiting up to `timeout`), aimed at where the page is
// drawn at that moment. Gives false when it is not on screen.
bool click_page(const XWindow& w, const page::Box& b, milliseconds timeout = 15s);
// The title bar is drawn at the window's top (dark or light scheme).
bool bar_shown(const Screen& screen, const XWindow& w);
// Every press the contacts page saw (the stand-in's /press requests), one a
// line: "x,y on <target>", in page coordinates; for failure messages.
std::string presses(const Session& s);

}  // namespace e2e
