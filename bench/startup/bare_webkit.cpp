// A bare WebKitGTK window showing one page: the benchmark peer.
//
//   bench_bare_webkit [--profile DIR] [--title TEXT] PAGE
//
// PAGE is a file path or an address. Without --profile the window keeps the
// library's defaults. With it, the window is made as a careful user of the
// library would make it: a persistent profile in DIR with its disk cache, and
// no accelerated compositing on a machine without a GPU (a software GL context
// per page costs memory and buys nothing).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

bool has_gpu() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

GtkWidget* careful_view(const std::string& profile) {
  std::string data = profile + "/data", cache = profile + "/cache";
  auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                  cache.c_str(), nullptr);
  auto* context = webkit_web_context_new_with_website_data_manager(manager);
  std::string cookies = data + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  auto* settings = webkit_settings_new();
  if (!has_gpu()) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(context);
  g_object_unref(manager);
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string profile, title = "bare-webkit", page;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc) profile = argv[++i];
    else if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc) title = argv[++i];
    else page = argv[i];
  }
  if (page.empty()) {
    std::fprintf(stderr, "usage: %s [--profile DIR] [--title TEXT] PAGE\n", argv[0]);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = profile.empty() ? webkit_web_view_new() : careful_view(profile);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  std::string uri = page;
  if (page.find("://") == std::string::npos) {
    gchar* u = g_filename_to_uri(page.c_str(), nullptr, nullptr);
    uri = u;
    g_free(u);
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
