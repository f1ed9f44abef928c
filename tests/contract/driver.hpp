// What the contract cases (cases_test.cpp) ask of a backend besides the port
// itself: an application to make windows in, a loop to wait on, and what the
// user and the page do to a window. Each backend's test program defines
// these once: fake_driver.cpp over the in-memory backend (shell/fake), where
// the driver plays the web engine, and gtk_driver.cpp over GTK and a real
// WebKitGTK web view on a private display, where the engine is real.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/shell.hpp"

namespace contract {

using namespace std::chrono_literals;

// The backend's application, ready for windows: a fresh one for each case
// where the backend can make one, else this process's one.
shell::App start();

// A window's configuration as a case begins with: the program's own page
// ("index.html") first, in a web view profile of the case's own.
shell::WindowConfig base_config(const std::string& label);

// Makes the window and waits until its first page has loaded; a failed
// start ends the case.
shell::Window open_window(shell::WindowConfig config);

// The program asks for a page of an allowed site (shell::navigate) and
// waits until it has loaded; gives whether it did.
bool load_page(shell::Window window, const std::string& url);

// Runs the main loop until `done` holds or `timeout` passes; gives whether
// it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s);

// The address of the page the window shows.
std::string page_url(shell::Window window);

// The page's own script asks the top document for the address.
void page_navigates(shell::Window window, const std::string& url);

// The heading of the notice shown over the web view, if any.
std::optional<std::string> notice_heading(shell::Window window);
// The user presses the notice's button (0 or 1); gives false when none is shown.
bool press_notice_button(shell::Window window, int button);

// A file the web view takes as a download (an attachment at an https
// address), and its content.
struct DownloadSource {
  std::string url, name, body;
};
DownloadSource download_source();
// The page asks for the download's address in the top document.
void page_downloads(shell::Window window, const DownloadSource& source);

// A folder of the case's own for downloads.
std::filesystem::path scratch_folder();

void close_window(shell::Window window);

}  // namespace contract
