// The window's shortcut keys and Ctrl+wheel, bound as GNOME and KDE programs
// bind them. Only these combinations are taken; every other key, Ctrl ones
// included, goes on to the page, whose fields and own shortcuts keep working.
#include <cmath>

#include "shell/gtk/webview.hpp"

namespace shell::gtk {
namespace {

constexpr guint modifiers = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK;

// Plus, minus and zero are typed with Shift on some layouts (Ctrl+Shift+= is
// Ctrl+Plus on a US keyboard), so Shift does not matter for them.
std::optional<Shortcut> zoom_key(guint keyval) {
  switch (keyval) {
    case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_KP_Add: return Shortcut::ZoomIn;
    case GDK_KEY_minus: case GDK_KEY_underscore: case GDK_KEY_KP_Subtract: return Shortcut::ZoomOut;
    case GDK_KEY_0: case GDK_KEY_KP_0: case GDK_KEY_KP_Insert: return Shortcut::ZoomReset;
    default: return std::nullopt;
  }
}

std::optional<Shortcut> shortcut_of(const GdkEventKey* event) {
  guint mods = event->state & modifiers;
  guint key = gdk_keyval_to_lower(event->keyval);
  if (mods == 0 && key == GDK_KEY_F5) return Shortcut::Reload;
  if (mods == GDK_CONTROL_MASK) {
    switch (key) {
      case GDK_KEY_r: return Shortcut::Reload;
      case GDK_KEY_q: return Shortcut::Quit;
      case GDK_KEY_w: return Shortcut::Close;
      case GDK_KEY_p: return Shortcut::Print;
      default: break;
    }
  }
  if (mods == GDK_CONTROL_MASK || mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) return zoom_key(key);
  return std::nullopt;
}

// Runs before GTK hands the key to the focused web view.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer p) {
  auto* w = static_cast<WindowData*>(p);
  auto shortcut = shortcut_of(event);
  if (!shortcut || !w->config.on_shortcut) return FALSE;
  w->config.on_shortcut(*shortcut);
  return TRUE;
}

// Ctrl+wheel zooms a step a notch; a touchpad's small steps add up to notches.
gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer p) {
  auto* w = static_cast<WindowData*>(p);
  if ((event->state & modifiers) != GDK_CONTROL_MASK || !w->config.on_shortcut) return FALSE;
  double delta = 0;
  if (event->direction == GDK_SCROLL_UP) delta = -1;
  else if (event->direction == GDK_SCROLL_DOWN) delta = 1;
  else if (event->direction == GDK_SCROLL_SMOOTH) delta = event->delta_y;
  w->zoom_scroll += delta;
  while (std::fabs(w->zoom_scroll) >= 1.0) {
    bool in = w->zoom_scroll < 0;
    w->zoom_scroll += in ? 1.0 : -1.0;
    w->config.on_shortcut(in ? Shortcut::ZoomIn : Shortcut::ZoomOut);
  }
  return TRUE;  // a Ctrl+wheel never scrolls the page
}

}  // namespace

void connect_shortcuts(WindowData* w) {
  g_signal_connect(w->window, "key-press-event", G_CALLBACK(on_key_press), w);
  g_signal_connect(w->view, "scroll-event", G_CALLBACK(on_scroll), w);
}

}  // namespace shell::gtk
