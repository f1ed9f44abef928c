// The title bar drawn by GTK, over the page's place while a notice of ours is
// shown: a page that crashed or is stuck draws no bar, yet the user must
// still see where to close, minimise, maximise and move the window. It looks
// as the page's bar does (webhost/scripts/window_chrome.js: ground, border,
// the four 46-pixel buttons and their glyphs, the hover colours) and takes
// presses as the host takes them on the page's bar (shell/gtk/frameless.cpp).
#include <cairo.h>
#include <cmath>

#include "shell/gtk/signals.hpp"
#include "shell/gtk/webview.hpp"

namespace shell::gtk {
namespace {

struct Colour {
  double r, g, b, a = 1.0;
};

Colour hex(unsigned rgb, double a = 1.0) {
  return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, a};
}

// The page's bar follows prefers-color-scheme, which follows GTK's dark preference.
struct Look {
  Colour ground, border, glyph, hover, hover_glyph;
};

Look look() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  if (dark) return {hex(0x121212), {1, 1, 1, 0.08}, hex(0xb3b3b3), {1, 1, 1, 0.08}, hex(0xffffff)};
  return {hex(0xf5f5f7), {0, 0, 0, 0.08}, hex(0x6e6e73), {0, 0, 0, 0.06}, hex(0x1d1d1f)};
}

void set(cairo_t* cr, const Colour& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// The glyphs in the units of the page's icons (a 10-unit box; Refresh's 24).
void refresh_glyph(cairo_t* cr) {
  cairo_move_to(cr, 17.65, 6.35);
  cairo_curve_to(cr, 16.2, 4.9, 14.21, 4, 12, 4);
  cairo_rel_curve_to(cr, -4.42, 0, -7.99, 3.58, -7.99, 8);
  cairo_rel_curve_to(cr, 0, 4.42, 3.57, 8, 7.99, 8);
  cairo_rel_curve_to(cr, 3.73, 0, 6.84, -2.55, 7.73, -6);
  cairo_rel_line_to(cr, -2.08, 0);
  cairo_rel_curve_to(cr, -0.82, 2.33, -3.04, 4, -5.65, 4);
  cairo_rel_curve_to(cr, -3.31, 0, -6, -2.69, -6, -6);
  cairo_rel_curve_to(cr, 0, -3.31, 2.69, -6, 6, -6);
  cairo_rel_curve_to(cr, 1.66, 0, 3.14, 0.69, 4.22, 1.78);
  cairo_line_to(cr, 13, 11);
  cairo_rel_line_to(cr, 7, 0);
  cairo_line_to(cr, 20, 4);
  cairo_rel_line_to(cr, -2.35, 2.35);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void minimize_glyph(cairo_t* cr) {
  cairo_rectangle(cr, 1, 5, 8, 1);
  cairo_fill(cr);
}

void maximize_glyph(cairo_t* cr) {
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, 1.5, 1.5, 7, 7);
  cairo_rectangle(cr, 2.5, 2.5, 5, 5);
  cairo_fill(cr);
}

void close_glyph(cairo_t* cr) {
  cairo_set_line_width(cr, 1.27);
  cairo_move_to(cr, 1.65, 1.65);
  cairo_line_to(cr, 8.35, 8.35);
  cairo_move_to(cr, 8.35, 1.65);
  cairo_line_to(cr, 1.65, 8.35);
  cairo_stroke(cr);
}

struct BarState {
  std::uint64_t window;
  int hovered = -1;  // button index from the left, or none
};

double zoom_of(WindowData& w) { return w.view != nullptr ? webkit_web_view_get_zoom_level(w.view) : 1.0; }

gboolean on_draw(GtkWidget* widget, cairo_t* cr, BarState* state) {
  auto w = find_window(state->window);
  if (!w) return FALSE;
  double zoom = zoom_of(*w);
  double width = gtk_widget_get_allocated_width(widget);
  double height = gtk_widget_get_allocated_height(widget);
  double button = w->config.web_view.title_bar.buttons_width / 4.0 * zoom;
  auto l = look();
  set(cr, l.ground);
  cairo_paint(cr);
  set(cr, l.border);
  cairo_rectangle(cr, 0, height - 1, width, 1);
  cairo_fill(cr);
  using Glyph = void (*)(cairo_t*);
  struct Entry {
    Glyph draw;
    double units, size;  // the icon's box in its own units, and in CSS pixels
  };
  const Entry glyphs[] = {{refresh_glyph, 24, 12}, {minimize_glyph, 10, 10}, {maximize_glyph, 10, 10},
                          {close_glyph, 10, 10}};
  for (int i = 0; i < 4; ++i) {
    double left = width - (4 - i) * button;
    bool hover = state->hovered == i;
    if (hover) {
      set(cr, i == 3 ? hex(0xe5484d) : l.hover);
      cairo_rectangle(cr, left, 0, button, height);
      cairo_fill(cr);
    }
    set(cr, hover ? (i == 3 ? hex(0xffffff) : l.hover_glyph) : l.glyph);
    double size = glyphs[i].size * zoom;
    cairo_save(cr);
    cairo_translate(cr, std::round(left + (button - size) / 2), std::round((height - size) / 2));
    cairo_scale(cr, size / glyphs[i].units, size / glyphs[i].units);
    glyphs[i].draw(cr);
    cairo_restore(cr);
  }
  return TRUE;
}

int button_at(WindowData& w, GtkWidget* widget, double x) {
  double button = w.config.web_view.title_bar.buttons_width / 4.0 * zoom_of(w);
  double from_right = gtk_widget_get_allocated_width(widget) - x;
  if (from_right <= 0 || from_right > 4 * button) return -1;
  return 3 - std::min(3, static_cast<int>(from_right / button));
}

void hover(GtkWidget* widget, BarState* state, int index) {
  if (state->hovered == index) return;
  state->hovered = index;
  gtk_widget_queue_draw(widget);
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, BarState* state) {
  if (auto w = find_window(state->window)) hover(widget, state, button_at(*w, widget, event->x));
  return FALSE;  // the window's own handling (resize cursor, moving) goes on
}

gboolean on_leave(GtkWidget* widget, GdkEventCrossing*, BarState* state) {
  hover(widget, state, -1);
  return FALSE;
}

// Every motion as it comes, as the web view takes them: a drag that starts
// the window's move must not wait for a frame to hand its motions over.
void on_realize(GtkWidget* widget, gpointer) {
  if (GdkWindow* window = gtk_widget_get_window(widget)) gdk_window_set_event_compression(window, FALSE);
}

}  // namespace

GtkWidget* make_native_bar(WindowData& w) {
  double zoom = zoom_of(w);
  auto* bar = gtk_drawing_area_new();
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  gtk_widget_set_hexpand(bar, TRUE);
  gtk_widget_set_size_request(bar, -1, static_cast<int>(std::lround(w.config.web_view.title_bar.height * zoom)));
  gtk_widget_add_events(bar, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                 GDK_LEAVE_NOTIFY_MASK);
  auto owned = std::make_unique<BarState>(w.id);
  auto* state = owned.get();  // the drawing's connection owns it; the bar's others go with it
  connect_owned<&on_draw>(bar, "draw", std::move(owned));
  connect<&on_realize>(bar, "realize", nullptr);
  connect<&on_motion>(bar, "motion-notify-event", state);
  connect<&on_leave>(bar, "leave-notify-event", state);
  // Presses, drags and double clicks as on the page's bar.
  connect_frameless_to(&w, bar);
  return bar;
}

}  // namespace shell::gtk
