// The user's presses and keys in the window: when the latest came (a
// download it led to is the user's) and whether it was a press on the title
// bar's buttons (only then, or after a key, are the bar's messages taken).
#include "shell/gtk/signals.hpp"
#include "shell/gtk/webview.hpp"

namespace shell::gtk {
namespace {

// The press or key goes on as before from each of these.
gboolean on_press_input(GtkWidget*, GdkEvent* event, WindowData* w) {
  double x = 0, y = 0;
  if (event->type == GDK_TOUCH_BEGIN) {
    x = event->touch.x;
    y = event->touch.y;
  } else if (event->type == GDK_BUTTON_PRESS) {
    x = event->button.x;
    y = event->button.y;
  } else {
    return FALSE;  // the second and third press of a double or triple click: the first counted
  }
  w->last_input = std::chrono::steady_clock::now();
  bool on_bar = bar_button_at(w->config.web_view.title_bar, gtk_widget_get_allocated_width(GTK_WIDGET(w->view)),
                              webkit_web_view_get_zoom_level(w->view), x, y)
                    .has_value();
  w->last_input_kind = on_bar ? WindowData::Input::BarButtonPress : WindowData::Input::OtherPress;
  return FALSE;
}

gboolean on_key_input(GtkWidget*, GdkEvent*, WindowData* w) {
  w->last_input = std::chrono::steady_clock::now();
  w->last_input_kind = WindowData::Input::Key;
  return FALSE;
}

}  // namespace

void connect_input_times(WindowData* w) {
  connect<&on_press_input>(w->view, "button-press-event", w);
  connect<&on_press_input>(w->view, "touch-event", w);
  connect<&on_key_input>(w->window, "key-press-event", w);
}

}  // namespace shell::gtk
