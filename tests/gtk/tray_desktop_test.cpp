// The GTK backend's tray icon and desktop facilities against a real session
// bus (run under dbus-run-session). A second connection in this process plays
// the desktop, as in the end-to-end tests (the same code): the
// StatusNotifierWatcher, the panel that reads the item and its menu, the
// notification server and the login manager.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness/desktop_bus.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/desktop.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the loop until pred holds or the time is up.
bool spin_until(const std::function<bool()>& pred, std::chrono::milliseconds bound = 5s) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

void spin_for(std::chrono::milliseconds span) { spin_until([] { return false; }, span); }

// A configuration folder of the test's own, set before GLib first reads it.
const fs::path kConfigHome = [] {
  char tmpl[] = "/tmp/rolodeck-gtk-config-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  return dir;
}();

shell::App test_app() {
  static auto* d = [] {
    auto* d = new shell::gtk::AppData();
    d->core.backend = d;
    d->context.product_name = "Rolodeck";
    d->context.identifier = "app.rolodeck.TrayTest";
    d->main_context = g_main_context_default();
    d->main_thread = std::this_thread::get_id();
    return d;
  }();
  return shell::App{&d->core};
}

// ---------------------------------------------------------------- the desktop's side

// The end-to-end tests' desktop (tests/e2e/harness/desktop_bus.hpp) on this
// test's bus, for the length of a test.
struct Desktop : e2e::Desktop {
  Desktop() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    EXPECT_NE(address, nullptr);
    auto connected = e2e::connect_desktop(*this, address != nullptr ? address : "");
    g_free(address);
    EXPECT_TRUE(connected) << connected.error();
    call_timeout = 15s;  // a loaded machine may take seconds to answer
    capabilities = {"body", "body-markup"};
  }
  ~Desktop() { e2e::disconnect_desktop(*this); }

  void start_watcher() {
    auto st = e2e::own_watcher(*this);
    ASSERT_TRUE(st) << st.error();
  }
  void stop_watcher() { e2e::release_watcher(*this); }
  void start_notifications() {
    auto st = e2e::own_notifications(*this);
    ASSERT_TRUE(st) << st.error();
  }
  void stop_notifications() { e2e::release_notifications(*this); }

  // RegisterStatusNotifierItem's argument, one a registration: a new
  // watcher hears the item register again.
  std::vector<std::string> registered() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.starts_with("registered ")) out.push_back(e.substr(std::string_view("registered ").size()));
    return out;
  }
  // The item registered last, by its bus name.
  e2e::TrayItem item() const { return items.empty() ? e2e::TrayItem{} : items.back(); }
  // A property of the item of that bus name, unboxed; nullptr when it cannot be read.
  GVariant* property(const std::string& name, const char* prop) {
    return e2e::item_property(*this, {name, "/StatusNotifierItem"}, prop);
  }
};

// The menu's top level as the panel reads it from GetLayout.
std::vector<e2e::MenuEntry> read_menu(Desktop& desk, const std::string& dest) {
  auto root = e2e::read_menu(desk, {dest, "/StatusNotifierItem"}, "/MenuBar");
  return root ? root->children : std::vector<e2e::MenuEntry>{};
}

// The panel's click on a menu entry; the menu takes it (what the program
// then hears is the test's to see).
void click(Desktop& desk, const std::string& dest, int item) {
  auto st = e2e::click_menu(desk, {dest, "/StatusNotifierItem"}, "/MenuBar", item);
  EXPECT_TRUE(st) << st.error();
}

// ---------------------------------------------------------------- tray

struct Seen {
  std::vector<std::string> menu;
  std::vector<shell::TrayEvent> events;
};

shell::TrayConfig tray_config(Seen& seen) {
  shell::TrayConfig c;
  c.id = "main-tray";
  c.tooltip = "Rolodeck";
  c.icon = shell::Icon{2, 1, {1, 2, 3, 4, 10, 20, 30, 40}};
  c.menu = {
      {shell::MenuItemKind::Item, "show", "Show Rolodeck"},
      {shell::MenuItemKind::Separator, "", ""},
      {shell::MenuItemKind::Check, "start-minimised", "Start Minimised", true, true},
      {shell::MenuItemKind::Item, "extra:my_item", "My_Item"},
      {shell::MenuItemKind::Item, "version", "Version 2.0.6", false},
      {shell::MenuItemKind::Item, "quit", "Quit"},
  };
  c.on_menu = [&seen](shell::App, const std::string& id) { seen.menu.push_back(id); };
  c.on_event = [&seen](shell::App, const shell::TrayEvent& e) { seen.events.push_back(e); };
  return c;
}

TEST(GtkTray, PanelSeesItemIconMenuAndClicks) {
  auto app = test_app();
  Desktop desk;
  desk.start_watcher();
  Seen seen;
  auto tray = shell::create_tray(app, tray_config(seen));
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_TRUE(spin_until([&] { return !desk.items.empty(); }));
  std::string name = desk.item().bus;
  EXPECT_TRUE(name.starts_with("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-")) << name;
  ASSERT_EQ(shell::tray_by_id(app, "main-tray")->id, tray->id);

  auto text = [&](const char* prop) {
    GVariant* v = desk.property(name, prop);
    std::string s = v != nullptr ? g_variant_get_string(v, nullptr) : "<none>";
    if (v != nullptr) g_variant_unref(v);
    return s;
  };
  EXPECT_EQ(text("Category"), "ApplicationStatus");
  EXPECT_EQ(text("Id"), "main-tray");
  EXPECT_EQ(text("Title"), "Rolodeck");
  EXPECT_EQ(text("Status"), "Active");
  GVariant* menu_path = desk.property(name, "Menu");
  ASSERT_NE(menu_path, nullptr);
  EXPECT_STREQ(g_variant_get_string(menu_path, nullptr), "/MenuBar");
  g_variant_unref(menu_path);
  GVariant* is_menu = desk.property(name, "ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);

  // RGBA in, ARGB32 in network byte order out.
  GVariant* pixmaps = desk.property(name, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  gsize n = 0;
  auto* px = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(px, px + n), (std::vector<std::uint8_t>{4, 1, 2, 3, 40, 10, 20, 30}));
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  GVariant* tip = desk.property(name, "ToolTip");
  ASSERT_NE(tip, nullptr);
  const gchar* tip_title = nullptr;
  g_variant_get_child(tip, 2, "&s", &tip_title);
  EXPECT_STREQ(tip_title, "Rolodeck");
  g_variant_unref(tip);

  // The menu as the panel shows it.
  auto menu = read_menu(desk, name);
  ASSERT_EQ(menu.size(), 6u);
  EXPECT_EQ(menu[0].label, "Show Rolodeck");
  EXPECT_EQ(menu[1].type, "separator");
  EXPECT_EQ(menu[2].label, "Start Minimised");
  EXPECT_EQ(menu[2].toggle_type, "checkmark");
  EXPECT_EQ(menu[2].toggle_state, 1);
  EXPECT_EQ(menu[3].label, "My__Item");  // "_" is not an access key here
  EXPECT_FALSE(menu[4].enabled);
  EXPECT_TRUE(menu[5].enabled);

  // Clicks: a menu item by its id, the disabled item not at all, the icon's
  // left click as Activate without any menu choice.
  click(desk, name, menu[5].id);
  click(desk, name, menu[4].id);
  click(desk, name, menu[3].id);
  ASSERT_TRUE(spin_until([&] { return seen.menu.size() >= 2; }));
  spin_for(200ms);
  EXPECT_EQ(seen.menu, (std::vector<std::string>{"quit", "extra:my_item"}));

  GVariant* r = e2e::call_method(desk, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                 g_variant_new("(ii)", 0, 0));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  r = e2e::call_method(desk, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "SecondaryActivate",
                       g_variant_new("(ii)", 0, 0));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  ASSERT_TRUE(spin_until([&] { return seen.events.size() >= 2; }));
  EXPECT_EQ(seen.events[0].kind, shell::TrayEventKind::Click);
  EXPECT_EQ(seen.events[0].button, shell::MouseButton::Left);
  EXPECT_TRUE(seen.events[0].released);
  EXPECT_EQ(seen.events[1].button, shell::MouseButton::Middle);
  EXPECT_EQ(seen.menu.size(), 2u);

  // A new menu replaces the old one; a handler may replace it from a click.
  auto second = tray_config(seen).menu;
  second[2].checked = false;
  second.erase(second.begin() + 3);
  ASSERT_TRUE(shell::set_tray_menu(app, *tray, second));
  menu = read_menu(desk, name);
  ASSERT_EQ(menu.size(), 5u);
  EXPECT_EQ(menu[2].toggle_state, 0);
  EXPECT_EQ(menu[3].label, "Version 2.0.6");
  click(desk, name, menu[4].id);
  ASSERT_TRUE(spin_until([&] { return seen.menu.size() >= 3; }));
  EXPECT_EQ(seen.menu.back(), "quit");

  // Hidden: the name goes, so the watcher drops the item; nothing stays exported.
  ASSERT_TRUE(shell::hide_tray(app, *tray));
  EXPECT_TRUE(spin_until([&] { return !e2e::name_has_owner(desk, name); }));
  std::string error;
  EXPECT_EQ(e2e::call_method(desk, name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr, &error),
            nullptr);
  EXPECT_TRUE(shell::hide_tray(app, *tray));  // a second hide is harmless
  EXPECT_TRUE(shell::set_tray_menu(app, *tray, second));
  EXPECT_TRUE(shell::tray_by_id(app, "main-tray").has_value());
}

TEST(GtkTray, WaitsForAWatcherAndRegistersWithEachNewOne) {
  auto app = test_app();
  Desktop desk;
  Seen seen;
  auto tray = shell::create_tray(app, tray_config(seen));
  ASSERT_TRUE(tray) << tray.error();
  spin_for(200ms);
  desk.start_watcher();
  ASSERT_TRUE(spin_until([&] { return desk.registered().size() == 1; }));
  desk.stop_watcher();
  spin_for(100ms);
  desk.start_watcher();  // the panel restarted
  ASSERT_TRUE(spin_until([&] { return desk.registered().size() == 2; }));
  EXPECT_EQ(desk.registered()[0], desk.registered()[1]);
  ASSERT_TRUE(shell::hide_tray(app, *tray));
  spin_for(100ms);
}

// The program learns whether a panel shows its icon: no watcher, a watcher
// with no host (GNOME without its tray extension), a host that registers
// later, the watcher going and a new one with a host.
TEST(GtkTray, TellsWhetherAPanelShowsTheIcon) {
  auto app = test_app();
  Desktop desk;
  Seen seen;
  std::vector<bool> hosts;
  auto config = tray_config(seen);
  config.on_host_changed = [&hosts](shell::App, bool host) { hosts.push_back(host); };
  auto tray = shell::create_tray(app, config);
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_TRUE(spin_until([&] { return hosts == std::vector<bool>{false}; })) << hosts.size();

  desk.tray_host = false;
  desk.start_watcher();
  ASSERT_TRUE(spin_until([&] { return desk.registered().size() == 1; }));
  spin_for(300ms);
  EXPECT_EQ(hosts, std::vector<bool>{false}) << "a watcher without a host is no panel";

  e2e::register_tray_host(desk);
  EXPECT_TRUE(spin_until([&] { return hosts == std::vector<bool>{false, true}; })) << hosts.size();
  desk.stop_watcher();
  EXPECT_TRUE(spin_until([&] { return hosts == std::vector<bool>{false, true, false}; })) << hosts.size();
  desk.start_watcher();  // a new panel, with its host
  EXPECT_TRUE(spin_until([&] { return hosts == std::vector<bool>{false, true, false, true}; })) << hosts.size();
  ASSERT_TRUE(shell::hide_tray(app, *tray));
  spin_for(100ms);
}

TEST(GtkTray, RejectsAnIconWhosePixelsDoNotMatchItsSize) {
  Seen seen;
  auto config = tray_config(seen);
  config.icon.rgba.pop_back();
  auto tray = shell::create_tray(test_app(), config);
  ASSERT_FALSE(tray);
  EXPECT_TRUE(tray.error().starts_with("create_tray: icon:")) << tray.error();
}

// ---------------------------------------------------------------- notifications

shell::Status notify_from_worker(const std::string& title, const std::string& body) {
  std::atomic<bool> done{false};
  shell::Status st;
  std::thread worker([&] {
    st = shell::notify(test_app(), title, body);
    done = true;
  });
  spin_until([&] { return done.load(); }, 10s);
  worker.join();
  return st;
}

std::string body_of(const e2e::Notification& n) {
  EXPECT_EQ(n.app_name, "Rolodeck");
  // The program's icon, by name and through its desktop entry.
  EXPECT_EQ(n.icon, "app.rolodeck.TrayTest");
  EXPECT_EQ(n.desktop_entry, "app.rolodeck.TrayTest");
  EXPECT_EQ(n.summary, "Download complete");
  EXPECT_TRUE(n.actions.empty());
  EXPECT_EQ(n.expire_timeout, -1);
  return n.body;
}

TEST(GtkDesktop, NotificationCarriesTitleAndBodyAfterTheServersCapabilities) {
  (void)test_app();  // made on this thread, the main one, before a worker asks for it
  Desktop desk;
  desk.start_notifications();
  ASSERT_TRUE(notify_from_worker("Download complete", "Q&A <1>.pdf"));
  ASSERT_TRUE(spin_until([&] { return desk.notifications.size() == 1; }));
  EXPECT_EQ(body_of(desk.notifications[0]), "Q&amp;A &lt;1&gt;.pdf");  // the server reads markup

  // Another server takes over: its capabilities are asked again.
  desk.stop_notifications();
  ASSERT_TRUE(spin_until([&] { return !e2e::name_has_owner(desk, "org.freedesktop.Notifications"); }));
  desk.capabilities = {"body"};
  desk.start_notifications();
  ASSERT_TRUE(notify_from_worker("Download complete", "Q&A <1>.pdf"));
  ASSERT_TRUE(spin_until([&] { return desk.notifications.size() == 2; }));
  EXPECT_EQ(body_of(desk.notifications[1]), "Q&A <1>.pdf");
  EXPECT_EQ(desk.capability_asks, 2);
}

TEST(GtkDesktop, SlowNotificationServerDoesNotHoldUpTheLoop) {
  auto app = test_app();
  Desktop desk;
  desk.answer_delay = 5s;
  desk.start_notifications();
  desk.start_watcher();
  Seen seen;
  auto tray = shell::create_tray(app, tray_config(seen));
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_TRUE(spin_until([&] { return !desk.items.empty(); }));
  auto menu = read_menu(desk, desk.item().bus);
  ASSERT_EQ(menu.size(), 6u);

  // Two downloads finish (the handler runs on the main thread), then the user
  // picks a tray menu item while the server still thinks.
  auto begin = std::chrono::steady_clock::now();
  auto first = shell::notify(app, "Download complete", "a.pdf saved to Downloads");
  auto second = shell::notify(app, "Download complete", "b.pdf saved to Downloads");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  click(desk, desk.item().bus, menu[5].id);
  // The menu answers before the server has said anything: a loop that waited
  // for the server could not answer first.
  ASSERT_TRUE(spin_until([&] { return !seen.menu.empty() || desk.late_answers > 0; }, 15s));
  EXPECT_FALSE(seen.menu.empty()) << "the menu did not answer";
  EXPECT_EQ(desk.late_answers, 0) << "the loop waited for the notification server";
  EXPECT_LT(std::chrono::steady_clock::now() - begin, desk.answer_delay) << "a call waited for the server";

  // Both arrive once the server has answered, and it was asked for its
  // capabilities once.
  ASSERT_TRUE(spin_until([&] { return desk.notifications.size() == 2; }, 15s));
  EXPECT_EQ(body_of(desk.notifications[0]), "a.pdf saved to Downloads");
  EXPECT_EQ(desk.capability_asks, 1);
  ASSERT_TRUE(shell::hide_tray(app, *tray));
}

// ---------------------------------------------------------------- start at log-on

fs::path temp_dir() {
  char tmpl[] = "/tmp/rolodeck-gtk-test-XXXXXX";
  return fs::path(mkdtemp(tmpl));
}

// The entry as a desktop reads it: GIO parses Exec (string escapes, quoting,
// field codes) and starts the program, which leaves a mark.
TEST(GtkDesktop, ExecStartsTheProgramWhateverItsPathHolds) {
  auto dir = temp_dir();
  for (std::string name : {"plain", "with space", "q\"uote", "back`tick", "dol$lar", "back\\slash", "esc\\$aped",
                           "tab\there"}) {
    auto exe = dir / name;
    auto mark = dir / "mark";
    fs::remove(mark);
    std::ofstream(exe) << "#!/bin/sh\nprintf '%s\\n' \"$0\" > '" << mark.string() << "'\n";
    fs::permissions(exe, fs::perms::owner_all);
    auto text = shell::gtk::autostart_entry("Rolodeck", exe);
    GKeyFile* kf = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_data(kf, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr)) << text;
    GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(kf);
    g_key_file_free(kf);
    ASSERT_NE(info, nullptr) << name << "\n" << text;
    GError* error = nullptr;
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << name;
    g_clear_error(&error);
    g_object_unref(info);
    ASSERT_TRUE(spin_until([&] { return fs::exists(mark) && fs::file_size(mark) > 0; })) << name;
    std::string seen;
    std::getline(std::ifstream(mark), seen);
    EXPECT_EQ(seen, exe.string()) << text;
  }
  fs::remove_all(dir);
}

TEST(GtkDesktop, AutostartEntryIsWrittenAndRemoved) {
  auto app = test_app();
  auto path = fs::path(g_get_user_config_dir()) / "autostart" / "app.rolodeck.TrayTest.desktop";
  ASSERT_EQ(fs::path(g_get_user_config_dir()), kConfigHome);
  fs::remove_all(path.parent_path());
  ASSERT_TRUE(shell::autostart_enable(app));
  ASSERT_TRUE(shell::autostart_enable(app));  // overwrites
  GKeyFile* kf = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, nullptr));
  auto get = [&](const char* key) {
    gchar* v = g_key_file_get_string(kf, "Desktop Entry", key, nullptr);
    std::string s = v != nullptr ? v : "<none>";
    g_free(v);
    return s;
  };
  EXPECT_EQ(get("Type"), "Application");
  EXPECT_EQ(get("Name"), "Rolodeck");
  EXPECT_EQ(get("X-GNOME-Autostart-enabled"), "true");
  gint argc = 0;
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(get("Exec").c_str(), &argc, &argv, nullptr));
  EXPECT_EQ(argc, 1);  // no arguments
  EXPECT_EQ(fs::path(argv[0]), fs::read_symlink("/proc/self/exe"));
  g_strfreev(argv);
  g_key_file_free(kf);
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(shell::autostart_disable(app));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(shell::autostart_disable(app));  // nothing to remove is fine

  // A folder that cannot be created is an error, not a silent success.
  fs::remove_all(path.parent_path());
  std::ofstream(path.parent_path()) << "not a folder";
  auto st = shell::autostart_enable(app);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("autostart_enable: mkdir: ")) << st.error();
  fs::remove_all(kConfigHome);
}

// ---------------------------------------------------------------- opener and folders

TEST(GtkDesktop, OpenerPassesOnlyWebMailAndPhoneAddresses) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://www.apple.com/legal/", true},
      {"HTTP://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+15551234567", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/x", false},
      {"smb://host/share", false},
      {"https://", false},
      {"not a url", false},
      {"", false},
      {" https://example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::gtk::check_open_url(c.url).has_value(), c.allowed) << c.url;
  auto st = shell::open_url(test_app(), "file:///etc/passwd");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "open_url: scheme not allowed");
}

TEST(GtkDesktop, DownloadFolderIsNoneWhenGlibOnlyKnowsHome) {
  using shell::gtk::pick_downloads_dir;
  EXPECT_EQ(*pick_downloads_dir("/home/u/Downloads", "/home/u"), fs::path("/home/u/Downloads"));
  EXPECT_FALSE(pick_downloads_dir("/home/u", "/home/u"));
  EXPECT_FALSE(pick_downloads_dir("/home/u/", "/home/u"));
  EXPECT_FALSE(pick_downloads_dir("/home/u/./", "/home/u/"));
  EXPECT_FALSE(pick_downloads_dir(nullptr, "/home/u"));
  EXPECT_FALSE(pick_downloads_dir("", "/home/u"));
}

void prepare_for_sleep(Desktop& from, bool going_to_sleep) {
  auto st = e2e::prepare_for_sleep(from, going_to_sleep);
  ASSERT_TRUE(st) << st.error();
}

TEST(GtkDesktop, OnlyTheLoginManagersWakeUpReachesTheProgram) {
  // The test's private bus stands in for the system bus.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(address, nullptr);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address, 1);
  g_free(address);
  Desktop login, stranger;
  auto owned = e2e::own_login_manager(login);
  ASSERT_TRUE(owned) << owned.error();

  static int wakes = 0;  // the subscription lasts as long as the process
  shell::on_resume(test_app(), [] { ++wakes; });
  // The program listens once it has reached the bus: wake it until it hears.
  ASSERT_TRUE(spin_until([&] {
    prepare_for_sleep(login, false);
    return spin_until([&] { return wakes > 0; }, 100ms);
  }));
  prepare_for_sleep(login, false);  // everything sent before this one has arrived once it has
  const int heard = wakes + 1;
  ASSERT_TRUE(spin_until([&] { return wakes == heard; }));

  prepare_for_sleep(stranger, false);  // anyone may send the signal; only the login manager counts
  prepare_for_sleep(login, true);      // going to sleep is no wake-up
  prepare_for_sleep(login, false);
  // The bus routed the stranger's signal before the login manager's last
  // ones, and this connection takes them in that order.
  ASSERT_TRUE(spin_until([&] { return wakes >= heard + 1; }));
  EXPECT_EQ(wakes, heard + 1);
}

}  // namespace
