// Spell checking of the page's text fields, switched on the first time the
// user types or opens a context menu in the window. Loading the dictionaries
// takes the UI thread about a tenth of a second and the UI process some 6 MB;
// at start that time would hold up the web app's first load, and nothing is
// checked before the user edits text anyway.
#include <vector>

#include "shell/gtk/signals.hpp"
#include "shell/gtk/webview.hpp"

namespace shell::gtk {
namespace {

void start_spell_checking(WindowData* w) {
  if (w->spelling_started || w->view == nullptr) return;
  w->spelling_started = true;
  if (w->config.web_view.spelling_languages.empty()) return;
  std::vector<const gchar*> languages;
  for (const auto& l : w->config.web_view.spelling_languages) languages.push_back(l.c_str());
  languages.push_back(nullptr);
  auto* context = webkit_web_view_get_context(w->view);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_languages(context, languages.data());
}

// Both run before the web view sees the event, so the first key is checked
// and a context menu on a word already has its guesses.
gboolean on_key_press(GtkWidget*, GdkEventKey*, WindowData* w) {
  start_spell_checking(w);
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, WindowData* w) {
  if (event->button == GDK_BUTTON_SECONDARY) start_spell_checking(w);
  return FALSE;
}

}  // namespace

void connect_spelling(WindowData* w) {
  if (w->config.web_view.spelling_languages.empty()) return;
  connect<&on_key_press>(w->window, "key-press-event", w);
  connect<&on_button_press>(w->view, "button-press-event", w);
}

}  // namespace shell::gtk
