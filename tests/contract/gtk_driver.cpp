// The contract cases over GTK and a real WebKitGTK web view, in this
// process, on a private desktop of the sandbox (tests/sandbox/sandbox.sh):
// the end-to-end harness's session gives the display, the session bus and
// the stand-in web app, whose hosts the sandbox sends here over HTTPS.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "driver.hpp"
#include "harness.hpp"
#include "shell/gtk/webview.hpp"

namespace contract {
namespace {

namespace fs = std::filesystem;

struct Load {
  std::uint64_t window;
  shell::PageLoadEvent event;
};

struct Backend {
  e2e::Session session;
  shell::App app;
  std::vector<Load> loads;  // every page-load event, in order
  int scratch = 0;
};

// The web view's folders follow the session's, as for the program.
void use_session_folders(const e2e::Session& s) {
  for (const auto& [name, value] : {std::pair{"HOME", s.home}, {"XDG_DATA_HOME", s.data_home},
                                    {"XDG_CONFIG_HOME", s.config_home}, {"XDG_CACHE_HOME", s.cache_home},
                                    {"XDG_RUNTIME_DIR", s.runtime}})
    setenv(name, value.c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus on this desktop
}

Backend& backend() {
  static Backend* b = [] {
    auto* b = new Backend;
    e2e::SessionOptions options;
    options.watcher = false;
    options.notifications = false;
    if (auto st = e2e::start_session(b->session, options); !st) throw std::runtime_error("session: " + st.error());
    use_session_folders(b->session);
    shell::Builder builder;
    builder.on_page_load = [b](shell::App, shell::WebView view, const std::string&, shell::PageLoadEvent event) {
      b->loads.push_back({view.id, event});
    };
    shell::AppContext context;
    context.product_name = "Rolodeck";
    context.version = "0";
    context.identifier = "app.rolodeck.Contract";
    context.local_page_html = "<!DOCTYPE html><html><body style=\"background:#fff\"><p>Loading</p></body></html>";
    auto app = shell::build(std::move(builder), std::move(context));
    if (!app) throw std::runtime_error("build: " + app.error());
    // Windows are made once the application has started (as in run()).
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(shell::gtk::data(*app).application), nullptr, &error)) {
      std::string text = error->message;
      g_error_free(error);
      throw std::runtime_error("register: " + text);
    }
    b->app = *app;
    return b;
  }();
  return *b;
}

// The session is not stopped at the end: GDK ends the process when its
// display goes. The sandbox ends the session's processes with this one and
// removes its folders.

int finished_loads(shell::Window w) {
  int n = 0;
  for (const auto& l : backend().loads)
    if (l.window == w.id && l.event == shell::PageLoadEvent::Finished) ++n;
  return n;
}

std::shared_ptr<shell::gtk::WindowData> record(shell::Window w) {
  auto rec = shell::gtk::find_window(w.id);
  if (!rec || rec->view == nullptr) throw std::runtime_error("the window is gone");
  return rec;
}

// The notice's rows: its heading, its text, its buttons.
std::vector<GtkWidget*> children(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = list; l != nullptr; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

}  // namespace

shell::App start() { return backend().app; }

shell::WindowConfig base_config(const std::string& label) {
  auto& b = backend();
  shell::WindowConfig config;
  config.label = label;
  config.title = "Rolodeck";
  config.web_view.url = "index.html";
  config.web_view.data_dir = b.session.root / ("webview-" + label + "-" + std::to_string(++b.scratch));
  return config;
}

shell::Window open_window(shell::WindowConfig config) {
  auto w = shell::create_window(start(), std::move(config));
  if (!w) throw std::runtime_error("create_window: " + w.error());
  if (!wait_until([&] { return finished_loads(*w) > 0; }, 30s))
    throw std::runtime_error("the window's first page did not load");
  return *w;
}

bool load_page(shell::Window window, const std::string& url) {
  int before = finished_loads(window);
  auto app = start();
  if (!shell::navigate(app, shell::webview(app, window), url)) return false;
  return wait_until([&] { return finished_loads(window) > before; });
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return e2e::wait_until(done, timeout, 5ms);
}

std::string page_url(shell::Window window) {
  const char* uri = webkit_web_view_get_uri(record(window)->view);
  return uri != nullptr ? uri : "";
}

void page_navigates(shell::Window window, const std::string& url) {
  auto app = start();
  auto st = shell::eval(app, shell::webview(app, window), "location.href = " + nlohmann::json(url).dump() + ";");
  EXPECT_TRUE(st) << st.error();
}

// Every notice drawn over the web view, as the user sees them: one that was
// not taken away would still be there, under or beside the new one.
std::optional<std::string> notice_heading(shell::Window window) {
  auto rec = record(window);
  std::optional<std::string> headings;
  for (GtkWidget* child : children(GTK_WIDGET(rec->overlay))) {
    if (!gtk_widget_get_visible(child) ||
        !gtk_style_context_has_class(gtk_widget_get_style_context(child), "rolodeck-notice"))
      continue;
    auto rows = children(child);
    std::string heading = !rows.empty() && GTK_IS_LABEL(rows.front()) ? gtk_label_get_text(GTK_LABEL(rows.front())) : "";
    headings = headings ? *headings + " + " + heading : heading;
  }
  return headings;
}

// A click of the pointer in the middle of the button, where it is drawn now.
bool press_notice_button(shell::Window window, int button) {
  auto rec = record(window);
  if (rec->notice == nullptr) return false;
  auto rows = children(rec->notice);
  if (rows.empty() || !GTK_IS_CONTAINER(rows.back())) return false;
  auto buttons = children(rows.back());
  if (button < 0 || static_cast<std::size_t>(button) >= buttons.size()) return false;
  GtkWidget* target = buttons[static_cast<std::size_t>(button)];
  GtkWidget* top = GTK_WIDGET(rec->window);
  int x = 0, y = 0;
  bool placed = wait_until([&] {
    GtkAllocation a;
    gtk_widget_get_allocation(target, &a);
    return gtk_widget_get_mapped(target) && a.width > 1 &&
           gtk_widget_translate_coordinates(target, top, a.width / 2, a.height / 2, &x, &y);
  });
  if (!placed) return false;
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  e2e::click(ox + x, oy + y);
  return true;
}

DownloadSource download_source() {
  return {"https://www.icloud.com/files/" + std::string(e2e::page::kReportName), std::string(e2e::page::kReportName),
          std::string(e2e::page::kReportBody)};
}

void page_downloads(shell::Window window, const DownloadSource& source) { page_navigates(window, source.url); }

fs::path scratch_folder() {
  auto folder = backend().session.downloads / ("case-" + std::to_string(++backend().scratch));
  fs::create_directories(folder);
  return folder;
}

void close_window(shell::Window window) { EXPECT_TRUE(shell::destroy(start(), window)); }

}  // namespace contract
