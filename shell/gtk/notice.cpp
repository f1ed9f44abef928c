// A notice of the program's own over the web view, drawn by GTK: shown when
// the page cannot draw or answer, so it cannot be a page.
#include "shell/gtk/signals.hpp"
#include "shell/gtk/webview.hpp"

namespace shell {
namespace gtk {
namespace {

// A window holds at most one notice, with the callback for its buttons and, where the title bar
// has a height, a drawn bar. show_notice clears what was there before it builds anew; a click
// takes the callback out, removes the notice and then reports the button's number. hide_notice, or
// a newer notice, drops the callback without calling it.
constexpr const char* notice_css =
    ".rolodeck-notice{background:#ffffff;color:#202020;border:1px solid #c8c8c8;border-radius:10px;"
    "padding:28px 32px}"
    ".rolodeck-notice-heading{font-size:16pt;font-weight:bold}";

// A provider added to a style context reaches that widget alone, not its children, so each styled
// widget is passed through here.
void style(GtkWidget* widget, const char* css_class) {
  static GtkCssProvider* provider = [] {  // kept for the program's life
    auto* p = gtk_css_provider_new();
    gtk_css_provider_load_from_data(p, notice_css, -1, nullptr);
    return p;
  }();
  auto* context = gtk_widget_get_style_context(widget);
  gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_class(context, css_class);
}

// Holds the window's id, not a pointer, so that a click looks the window up afresh and does
// nothing if it is not found.
struct ButtonChoice {
  std::uint64_t window;
  int number;
};

void on_notice_button(GtkButton*, ButtonChoice* choice) {
  auto w = find_window(choice->window);
  if (!w || w->notice == nullptr) return;
  // Taken out first, because remove_notice clears the stored callback. It is called last, so it
  // may itself show another notice.
  auto chosen = std::move(w->notice_chosen);
  int number = choice->number;  // the button, and this record, go with the notice
  remove_notice(*w);
  if (chosen) chosen(number);
}

GtkWidget* notice_button(WindowData& w, const std::string& text, int number) {
  auto* button = gtk_button_new_with_label(text.c_str());
  connect_owned<&on_notice_button>(button, "clicked", std::make_unique<ButtonChoice>(w.id, number));
  return button;
}

GtkWidget* label(const std::string& text, const char* css_class) {
  auto* widget = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(widget), 48);
  gtk_label_set_justify(GTK_LABEL(widget), GTK_JUSTIFY_CENTER);
  if (css_class != nullptr) style(widget, css_class);
  return widget;
}

GtkWidget* build_notice(WindowData& w, const Notice& notice) {
  auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
  style(box, "rolodeck-notice");
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(box), label(notice.heading, "rolodeck-notice-heading"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), label(notice.text, nullptr), FALSE, FALSE, 0);
  auto* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
  auto* first = notice_button(w, notice.first, 0);
  gtk_box_pack_start(GTK_BOX(buttons), first, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), notice_button(w, notice.second, 1), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 6);
  gtk_widget_set_can_default(first, TRUE);
  return box;
}

}  // namespace

// Does no harm when nothing is shown. Each pointer is nulled before its widget is destroyed, so
// code run by the destruction finds no half-dead notice or bar.
void remove_notice(WindowData& w) {
  w.notice_chosen = nullptr;
  if (w.bar != nullptr) gtk_widget_destroy(std::exchange(w.bar, nullptr));
  if (w.notice == nullptr) return;
  auto* notice = std::exchange(w.notice, nullptr);
  gtk_widget_destroy(notice);
  // The keys go back to the page.
  if (w.view != nullptr) gtk_widget_grab_focus(GTK_WIDGET(w.view));
}

}  // namespace gtk

using gtk::WindowData;
using gtk::with_window;

Status show_notice(App app, Window window, Notice notice, std::function<void(int)> chosen) {
  // Behind a shared pointer the lambda stays copyable, yet can still move the callback out of its
  // const capture.
  auto shared = std::make_shared<std::pair<Notice, std::function<void(int)>>>(std::move(notice), std::move(chosen));
  return with_window(app, window.id, [shared](WindowData& w) -> Status {
    gtk::remove_notice(w);
    w.notice = gtk::build_notice(w, shared->first);
    // Must follow remove_notice, which would wipe it.
    w.notice_chosen = std::move(shared->second);
    gtk_overlay_add_overlay(w.overlay, w.notice);
    gtk_widget_show_all(w.notice);
    // The page may draw no bar now: ours stands in for it.
    if (w.config.web_view.title_bar.height > 0) {
      w.bar = gtk::make_native_bar(w);
      gtk_overlay_add_overlay(w.overlay, w.bar);
      gtk_widget_show(w.bar);
    }
    // Enter takes the first button, as in a message box.
    g_autoptr(GList) rows = gtk_container_get_children(GTK_CONTAINER(w.notice));
    // Relies on build_notice packing the button row last and the first button at its head. The
    // lists are freed here, the widgets are not.
    if (auto* buttons = g_list_last(rows)) {
      g_autoptr(GList) row = gtk_container_get_children(GTK_CONTAINER(buttons->data));
      if (row != nullptr) gtk_widget_grab_focus(GTK_WIDGET(row->data));
    }
    return {};
  });
}

Status hide_notice(App app, Window window) {
  return with_window(app, window.id, [](WindowData& w) -> Status {
    gtk::remove_notice(w);
    return {};
  });
}

}  // namespace shell
