#include "webhost/main_window.hpp"

#include <cstdio>
#include <filesystem>

#include "config/build_config.hpp"
#include "shell/files.hpp"
#include "settings/settings_state.hpp"
#include "tray/tray_shell.hpp"
#include "tray/window_place.hpp"
#include "tray/window_state.hpp"
#include "webhost/cookies/session.hpp"
#include "webhost/downloads.hpp"
#include "webhost/engine_health.hpp"
#include "webhost/host_preference.hpp"
#include "webhost/navigation.hpp"
#include "webhost/offline.hpp"
#include "webhost/handoff.hpp"
#include "webhost/page_scripts.hpp"
#include "webhost/shortcuts.hpp"
#include "webhost/spelling.hpp"
#include "shell/common/url.hpp"
#include "shell/common/i18n.hpp"
#include "shell/app.hpp"
#include "shell/downloads.hpp"
#include "shell/web_view.hpp"
#include "shell/window.hpp"

namespace rolodeck::webhost {

namespace fs = std::filesystem;

std::string parse_start_url(const std::string& start_url) {
  if (shell::parse_url(start_url)) return start_url;
  auto fallback = "https://" + std::string(config::global_host);
  if (shell::parse_url(fallback)) return fallback + "/";
  std::fprintf(stderr, "fallback\n");
  std::abort();
}

namespace {

tray::TrayShellOptions tray_options(const std::string& title) {
  tray::TrayShellOptions o;
  o.name = title;
  o.initial_settings = {{"opacity", 1.0}};
  o.extra_menu_items = {{"refresh", _("Refresh")}, {"sign-out", _("Sign Out")}};
  return o;
}

// Both folders are owner-only at every start, whatever mode an older version,
// a restored backup or the user left them with: the data folder holds the
// saved sign-in, the profile the engine's cookie database, which the engine
// creates readable by all.
fs::path profile_folder(shell::App app) {
  auto base = shell::app_data_dir(app);
  if (base) (void)shell::make_private_directory(*base);
  fs::path dir = base ? *base / "webview" : fs::current_path() / "webview";
  (void)shell::make_private_directory(dir);  // the web view copes without it
  return dir;
}

}  // namespace

shell::WindowConfig window_config(shell::App app, const std::string& title, const SharedHomeUrl& home) {
  shell::WindowConfig c;
  c.label = std::string(config::main_window_label);
  c.title = title;
  c.web_view.url = "index.html";
  c.width = config::main_window_width;
  c.height = config::main_window_height;
  c.resizable = true;
  c.visible = false;
  // Frameless: the page draws the title bar. An undecorated GTK window draws
  // no frame; the compositor, where there is one, gives it its shadow.
  c.decorations = false;
  c.background = shell::Rgba{255, 255, 255, 255};
  c.web_view.user_agent = std::string(config::user_agent);
  c.web_view.data_dir = profile_folder(app);
  for (auto& s : page_scripts()) c.web_view.scripts.push_back({std::move(s.source), s.all_frames, std::string(s.world)});
  c.web_view.message_handlers.push_back({std::string(window_action_handler), std::string(chrome_world),
                                [app, home](const std::string& action) { on_window_action(app, home, action); },
                                /*title_bar_only=*/true});
  c.web_view.style_sheets.push_back({std::string(page_layout_style_sheet()), false});
  c.web_view.title_bar.height = config::title_bar_height;
  c.web_view.title_bar.buttons_width = config::title_bar_buttons_width;
  c.web_view.title_bar.world = std::string(chrome_world);
  c.events.on_navigation = [app, home](const shell::NavigationAction& a) { return on_navigation(app, home, a); };
  c.events.on_new_window = [app](const shell::NavigationAction& a) { on_new_window(app, a); };
  c.web_view.top_level_sites = top_level_sites();
  c.events.on_top_level_refused = [app](const shell::NavigationAction& a) { on_top_level_refused(app, a); };
  c.events.on_load_failed = [app](shell::WebView view, const std::string& url, shell::LoadFailure failure) {
    return on_main_load_failed(app, view, url, failure);
  };
  c.events.on_certificate_failed = [app](shell::WebView view, const std::string& url, const shell::CertificateProblem& p) {
    return on_main_certificate_failed(app, view, url, p);
  };
  c.events.on_page_load = [app, home](shell::WebView view, const std::string& url, shell::PageLoadEvent ev) {
    on_page_load(app, home, view, url, ev);
  };
  c.events.on_download_requested = [app, title](const shell::DownloadRequest& req, shell::DownloadDecision decide) {
    request_download(app, title, req, std::move(decide));
  };
  c.events.on_download_finished = [app, title](const shell::DownloadFinished& done) {
    finish_download(app, title, done);
  };
  c.events.on_shortcut = [app, home](shell::Shortcut shortcut) { on_shortcut(app, home, shortcut); };
  // The user chose it from the menu: a gesture, like a click on the link.
  c.events.on_open_link_in_browser = [app](const std::string& url) { hand_to_desktop(app, {url, true}); };
  c.web_view.spelling_languages = spelling_languages_here();
  c.events.on_page_process_ended = [app, home](shell::WebView view, shell::PageProcessEnd end) {
    on_page_process_ended(app, home, view, end);
  };
  c.events.on_page_responsive = [app](shell::WebView view, bool responsive) { on_page_responsive(app, view, responsive); };
  c.events.on_bar_button = [app, home](shell::BarButton button) { on_bar_button(app, home, button); };
  return c;
}

namespace {

// The web app's first load: the loading page shows from the window's
// creation, and the web app replaces it once the saved sign-in is back in the
// web view, so that its first request carries it. The web view holds this
// one load until its own conditions hold too (the loading page painted, the
// top-level rule in force) and issues it once.
void open_web_app(shell::App app, shell::WebView view, const std::string& url) {
  if (auto st = shell::navigate(app, view, url); !st)
    std::fprintf(stderr, "[cookies] navigate after restore: %s\n", st.error().c_str());
}

void listen_for_tray_actions(shell::App app, const SharedHomeUrl& home) {
  tray::change_tray_hooks(app, [app, home](tray::TrayHooks& hooks) {
    hooks.action = [app, home](tray::TrayAction action) {
      if (action == tray::TrayAction::Refresh) {
        execute_chrome_action(app, "refresh", home->get());
      } else if (action == tray::TrayAction::SignOut) {
        cookies::start_sign_out(app, home->get());
      }
    };
  });
}

}  // namespace

shell::Status setup_main_window(shell::App app, const std::string& title, const std::string& start_url) {
  if (auto st = tray::set_up_tray_shell(app, tray_options(title)); !st) return st;

  auto home = std::make_shared<HomeUrl>();
  home->set(choose_start_url(app, parse_start_url(start_url)));

  auto window = shell::create_window(app, window_config(app, title, home));
  if (!window) return shell::fail(window.error());
  auto view = shell::webview(app, *window);
  tray::restore_window_place(app, *window, config::main_window_width, config::main_window_height);
  restore_zoom(app, view);

  // Without a tray icon (no session bus) the window is still the program:
  // Close then minimises it, as on a desktop that shows no tray.
  if (auto st = tray::create_tray_icon(app, title); !st)
    std::fprintf(stderr, "[tray] no tray icon: %s; Close minimises the window to the task bar\n", st.error().c_str());
  tray::apply_window_state(app);
  tray::set_before_quit_hook(app, [app](auto done) { cookies::persist_main_cookies(app, std::move(done)); });
  cookies::start_session_restore(app, *window, [app, view, url = home->get()] { open_web_app(app, view, url); });
  listen_for_tray_actions(app, home);
  listen_for_reconnection(app, home);
  return {};
}

}  // namespace rolodeck::webhost
