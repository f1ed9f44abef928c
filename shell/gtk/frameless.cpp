// Host-side moving and resizing of the frameless window: the web view does not
// honour app-region: drag, so presses on the page's title bar and on the
// window's edges are read here.
#include <map>

#include "shell/gtk/signals.hpp"
#include "shell/gtk/webview.hpp"

namespace shell::gtk {
namespace {

// The page's bar in the web view's pixels: its CSS pixels grow with the page
// zoom. (Event coordinates are in the toolkit's pixels, which a desktop scale
// factor such as GDK_SCALE=2 leaves equal to CSS pixels at 100 %.)
struct BarArea {
  double height, buttons_width;
};
BarArea bar_area(WindowData* w) {
  double zoom = webkit_web_view_get_zoom_level(w->view);
  return {w->config.web_view.title_bar.height * zoom, w->config.web_view.title_bar.buttons_width * zoom};
}

// The resize edge under a point, or none.
std::optional<GdkWindowEdge> edge_at(WindowData* w, double x, double y) {
  if (!w->config.resizable || w->maximized) return std::nullopt;
  int width = gtk_widget_get_allocated_width(GTK_WIDGET(w->view));
  int height = gtk_widget_get_allocated_height(GTK_WIDGET(w->view));
  const auto& bar = w->config.web_view.title_bar;
  // A press on one of the page's bar buttons belongs to the button.
  auto area = bar_area(w);
  if (y < area.height && x >= width - area.buttons_width) return std::nullopt;
  int b = bar.resize_border;
  bool left = x < b, right = x >= width - b, top = y < b, bottom = y >= height - b;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

bool in_drag_bar(WindowData* w, double x, double y) {
  if (w->config.web_view.title_bar.height <= 0) return false;
  auto area = bar_area(w);
  int width = gtk_widget_get_allocated_width(GTK_WIDGET(w->view));
  return y >= 0 && y < area.height && x >= 0 && x < width - area.buttons_width;
}

// The bar's button under a point of the web view.
std::optional<BarButton> bar_button_at(WindowData* w, double x, double y) {
  return shell::bar_button_at(w->config.web_view.title_bar, gtk_widget_get_allocated_width(GTK_WIDGET(w->view)),
                              webkit_web_view_get_zoom_level(w->view), x, y);
}

// The page draws the buttons and acts on them, but a page whose process
// ended or does not answer can do neither, and while our own bar is drawn
// over it none reaches it: the press is acted on here. A
// second press within 250 ms is a bounce, as the page's own bar treats it.
bool press_dead_bar_button(WindowData* w, GdkEventButton* event) {
  if (!w->page_ended && !w->page_unresponsive && w->bar == nullptr) return false;
  auto button = bar_button_at(w, event->x, event->y);
  if (!button) return false;
  if (event->type == GDK_BUTTON_PRESS && event->time - w->last_bar_button_time >= 250) {
    w->last_bar_button_time = event->time;
    if (w->config.events.on_bar_button) w->config.events.on_bar_button(*button);
  }
  return true;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, WindowData* w) {
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (press_dead_bar_button(w, event)) return TRUE;
  if (event->type == GDK_BUTTON_PRESS) {
    if (auto edge = edge_at(w, event->x, event->y)) {
      gtk_window_begin_resize_drag(w->window, *edge, static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
      return TRUE;
    }
  }
  if (!in_drag_bar(w, event->x, event->y)) return FALSE;
  if (event->type == GDK_2BUTTON_PRESS) {
    w->pending_move.reset();
    if (w->maximized) gtk_window_unmaximize(w->window);
    else gtk_window_maximize(w->window);
    return TRUE;
  }
  if (event->type == GDK_BUTTON_PRESS) {
    w->pending_move = WindowData::Press{event->x, event->y, event->x_root, event->y_root, event->time};
    return TRUE;
  }
  return TRUE;  // the third press of a triple click: nothing
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, WindowData* w) {
  if (event->button != GDK_BUTTON_PRIMARY || !w->pending_move) return FALSE;
  w->pending_move.reset();
  return TRUE;
}

// Starts the window move once a title-bar press has travelled far enough.
bool continue_move(WindowData* w, GtkWidget* widget, GdkEventMotion* event) {
  if (!w->pending_move) return false;
  if ((event->state & GDK_BUTTON1_MASK) == 0) {
    w->pending_move.reset();
    return false;
  }
  auto press = *w->pending_move;
  if (!gtk_drag_check_threshold(widget, static_cast<gint>(press.x), static_cast<gint>(press.y),
                                static_cast<gint>(event->x), static_cast<gint>(event->y)))
    return true;
  w->pending_move.reset();
  gtk_window_begin_move_drag(w->window, GDK_BUTTON_PRIMARY, static_cast<gint>(press.x_root),
                             static_cast<gint>(press.y_root), event->time);
  return true;
}

// Shows the resize cursor over the edges.
gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, WindowData* w) {
  if (continue_move(w, widget, event)) return TRUE;
  auto edge = edge_at(w, event->x, event->y);
  if (edge == w->cursor_edge) return FALSE;
  w->cursor_edge = edge;
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr) return FALSE;
  static const std::map<GdkWindowEdge, const char*> names = {
      {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"}, {GDK_WINDOW_EDGE_NORTH, "n-resize"},
      {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"}, {GDK_WINDOW_EDGE_WEST, "w-resize"},
      {GDK_WINDOW_EDGE_EAST, "e-resize"},        {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"},
      {GDK_WINDOW_EDGE_SOUTH, "s-resize"},       {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"}};
  g_autoptr(GdkCursor) cursor =
      edge ? gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), names.at(*edge)) : nullptr;
  gdk_window_set_cursor(gdk_window, cursor);  // null: the web view's own cursor again
  return edge.has_value();
}

}  // namespace

void connect_frameless(WindowData* w) { connect_frameless_to(w, GTK_WIDGET(w->view)); }

void connect_frameless_to(WindowData* w, GtkWidget* widget) {
  connect<&on_button_press>(widget, "button-press-event", w);
  connect<&on_button_release>(widget, "button-release-event", w);
  connect<&on_motion>(widget, "motion-notify-event", w);
}

}  // namespace shell::gtk
