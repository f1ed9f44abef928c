// The window's shortcut keys and Ctrl+wheel, bound as GNOME and KDE programs
// bind them. Only these combinations are taken; every other key, Ctrl ones
// included, goes on to the page, whose fields and own shortcuts keep working.
#include <algorithm>
#include <cmath>

#include "shell/gtk/signals.hpp"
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

// The shortcut of the key as the active keyboard group reads it.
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

// The letter of the key in the place it has on a US keyboard, by its hardware
// keycode (XKB's evdev keycodes, which GDK gives on X11 and Wayland alike):
// the three rows of letters. 0 for any other key.
guint us_letter(guint16 keycode) {
  static constexpr char top[] = "qwertyuiop", middle[] = "asdfghjkl", bottom[] = "zxcvbnm";
  if (keycode >= 24 && keycode < 24 + 10) return top[keycode - 24];
  if (keycode >= 38 && keycode < 38 + 9) return middle[keycode - 38];
  if (keycode >= 52 && keycode < 52 + 7) return bottom[keycode - 52];
  return 0;
}

// The key's meaning for the shortcuts when the active group's is not it.
// Under a Russian, Greek, Hebrew or Arabic layout beside a Latin one, it is the
// first group that gives the key a Latin character, as GTK's own accelerators
// take it: the key that types "w" in the Latin layout is Ctrl+W. With no Latin
// group at all it is the key's place, as the browsers read it: the key of "w"
// on a US keyboard. Nothing when the active group is the Latin one.
std::optional<guint> latin_keyval(const GdkEventKey* event) {
  GdkDisplay* display = event->window ? gdk_window_get_display(event->window) : gdk_display_get_default();
  GdkKeymap* keymap = display ? gdk_keymap_get_for_display(display) : nullptr;
  if (!keymap) return std::nullopt;
  int groups = 0;
  g_autofree GdkKeymapKey* keys = nullptr;
  g_autofree guint* keyvals = nullptr;
  if (gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, &keys, &keyvals, &groups)) {
    int most = 0;
    for (int i = 0; i < groups; ++i) most = std::max(most, keys[i].group + 1);
    groups = most;
  }
  for (int group = 0; group < groups; ++group) {
    guint keyval = 0;
    if (!gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType(0), group, &keyval,
                                             nullptr, nullptr, nullptr))
      continue;
    if (gdk_keyval_to_unicode(keyval) == 0 || gdk_keyval_to_unicode(keyval) >= 0x80) continue;  // not Latin here
    if (group == event->group) return std::nullopt;  // the active group gave its answer already
    // The same key with the same modifiers in that group (Shift still makes "=" a "+").
    if (!gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType(event->state), group,
                                             &keyval, nullptr, nullptr, nullptr))
      return std::nullopt;
    return keyval;
  }
  if (guint letter = us_letter(event->hardware_keycode)) return letter;  // no group is Latin
  return std::nullopt;
}

// Runs before GTK hands the key to the focused web view.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, WindowData* w) {
  auto shortcut = shortcut_of(event);
  if (!shortcut) {
    if (auto keyval = latin_keyval(event)) {
      GdkEventKey latin = *event;
      latin.keyval = *keyval;
      shortcut = shortcut_of(&latin);
    }
  }
  if (!shortcut || !w->config.events.on_shortcut) return FALSE;
  w->config.events.on_shortcut(*shortcut);
  return TRUE;
}

// Ctrl+wheel zooms a step a notch; a touchpad's small steps add up to notches.
// The web view takes smooth scrolling, so a wheel's notch comes as a smooth
// delta too, and its size is the desktop's: 1 under X11, 1.5 under sway (the
// compositor's 15 degrees a click, which GTK's Wayland backend divides by 10).
// So an event of a notch or more is one notch, whatever its size; only
// smaller deltas (a touchpad's) are added up.
gboolean on_scroll(GtkWidget*, GdkEventScroll* event, WindowData* w) {
  if ((event->state & modifiers) != GDK_CONTROL_MASK || !w->config.events.on_shortcut) return FALSE;
  double delta = 0;
  if (event->direction == GDK_SCROLL_UP) delta = -1;
  else if (event->direction == GDK_SCROLL_DOWN) delta = 1;
  else if (event->direction == GDK_SCROLL_SMOOTH) delta = event->delta_y;
  if (std::fabs(delta) >= 1.0) w->zoom_scroll = std::copysign(1.0, delta);
  else w->zoom_scroll += delta;
  if (std::fabs(w->zoom_scroll) >= 1.0) {
    bool in = w->zoom_scroll < 0;
    w->zoom_scroll = 0;
    w->config.events.on_shortcut(in ? Shortcut::ZoomIn : Shortcut::ZoomOut);
  }
  return TRUE;  // a Ctrl+wheel never scrolls the page
}

}  // namespace

void connect_shortcuts(WindowData* w) {
  connect<&on_key_press>(w->window, "key-press-event", w);
  connect<&on_scroll>(w->view, "scroll-event", w);
}

}  // namespace shell::gtk
