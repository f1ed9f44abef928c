// The desktop's facilities: proxies, resume from suspend, handing addresses
// and files to other programs, notifications, start at log-on, message boxes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/types.hpp"

namespace shell {

// The proxies the desktop's network settings give for the address, best
// first, as URIs ("http://host:port", "socks5://host:port", ...); "direct://"
// means no proxy. Any thread; it may block while the desktop's proxy service
// (a PAC script, say) answers, so never call it on the main thread.
Result<std::vector<std::string>> proxies_for(const std::string& url);

// Calls `fn` on the main thread each time the machine has woken from a
// suspend, as the login manager announces it (PrepareForSleep(false) from
// the owner of org.freedesktop.login1 on the system bus; any other sender is
// ignored). Main thread. Without a system bus it is never called.
void on_resume(App app, std::function<void()> fn);

// Hands an address to the desktop's default handler. Only http, https, mailto
// and tel are passed on; anything else fails without reaching the desktop.
Status open_url(App app, const std::string& url);

// A button of a notification, or a click on the notification itself.
struct NotificationAction {
  std::string label;              // empty: the notification's own click (its default action)
  std::function<void()> invoked;  // on the main thread, each time it is chosen
};

// A desktop notification with a title and a body, under the program's name
// and icon (its desktop entry's), with the actions the server offers.
Status notify(App app, const std::string& title, const std::string& body,
              std::vector<NotificationAction> actions = {});

// Opens a local file with the desktop's handler for its type.
Status open_file(App app, const std::filesystem::path& path);
// Shows the files in their folder: the file manager's ShowItems
// (org.freedesktop.FileManager1 on the session bus) selects them there; with
// no file manager there, the first one's folder opens with the desktop's
// handler for folders.
Status show_in_folder(App app, const std::vector<std::filesystem::path>& files);

// Start at log-on: the per-user autostart entry for this program, no arguments.
Status autostart_enable(App app);
Status autostart_disable(App app);

// An information message with one OK button, owned by no window, not modal.
Status message_box(App app, const std::string& title, const std::string& text);

// A question with two buttons, owned by no window, not modal. `answered` runs
// once on the main thread: true for `yes`, false for `no` and when the box is
// closed without an answer. When the box cannot be shown it fails and
// `answered` is never called.
Status question_box(App app, const std::string& title, const std::string& text, const std::string& yes,
                    const std::string& no, std::function<void(bool)> answered);

// An error that stops the start, told to the user, who may have started the
// program from the desktop's menu or at log-on with no terminal to read: an
// error message with one OK button, owned by no window. Returns when the user
// has closed it. Main thread only.
Status show_fatal_error(App app, const std::string& title, const std::string& text);

}  // namespace shell
