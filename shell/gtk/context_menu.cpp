// The page's context menu as a program has it, not a browser: editing,
// copying and spelling items stay; history, reloading, new windows, downloads
// and the inspector go. A link gets "Open Link in Browser", which hands the
// address to the program (and from there to the desktop's browser).
#include <set>

#include "shell/common/i18n.hpp"
#include "shell/gtk/signals.hpp"
#include "shell/gtk/webview.hpp"

namespace shell::gtk {

namespace {

const std::set<WebKitContextMenuAction>& kept_actions() {
  static const std::set<WebKitContextMenuAction> kept = {
      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_CUT,
      WEBKIT_CONTEXT_MENU_ACTION_COPY,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE,
      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
      WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
      WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
      WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,  // separators; tidied below
  };
  return kept;
}

bool is_separator(WebKitContextMenuItem* item) { return webkit_context_menu_item_is_separator(item) != FALSE; }

// No separator at either end or next to another.
void tidy_separators(WebKitContextMenu* menu) {
  bool last_was_separator = true;  // a separator at the top goes
  g_autoptr(GList) items = g_list_copy(webkit_context_menu_get_items(menu));  // the list only, not the items
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    bool sep = is_separator(item);
    if (sep && last_was_separator) webkit_context_menu_remove(menu, item);
    else last_was_separator = sep;
  }
  guint n = webkit_context_menu_get_n_items(menu);
  if (n > 0) {
    auto* last = webkit_context_menu_get_item_at_position(menu, n - 1);
    if (is_separator(last)) webkit_context_menu_remove(menu, last);
  }
}

void on_open_in_browser(GSimpleAction*, GVariant* parameter, std::uint64_t window) {
  auto w = find_window(window);
  if (!w || parameter == nullptr || !w->config.events.on_open_link_in_browser) return;
  w->config.events.on_open_link_in_browser(g_variant_get_string(parameter, nullptr));
}

WebKitContextMenuItem* open_in_browser_item(WindowData* w, const char* uri) {
  g_autoptr(GSimpleAction) action = g_simple_action_new("open-link-in-browser", G_VARIANT_TYPE_STRING);
  connect<&on_open_in_browser>(action, "activate", w->id);
  return webkit_context_menu_item_new_from_gaction(G_ACTION(action), _("Open Link in Browser"),
                                                   g_variant_new_string(uri));
}

// The desktop's own word for it: "Copy Link Address", not the engine's
// "Copy Link Location".
void rename_copy_link(WebKitContextMenu* menu) {
  guint n = webkit_context_menu_get_n_items(menu);
  for (guint i = 0; i < n; ++i) {
    auto* item = webkit_context_menu_get_item_at_position(menu, i);
    if (webkit_context_menu_item_get_stock_action(item) != WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD) continue;
    webkit_context_menu_remove(menu, item);
    webkit_context_menu_insert(menu,
                               webkit_context_menu_item_new_from_stock_action_with_label(
                                   WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, _("Copy Link Address")),
                               static_cast<gint>(i));
    return;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, WindowData* w) {
  fit_context_menu(menu);
  rename_copy_link(menu);
  const char* uri = webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
  if (uri != nullptr && w->config.events.on_open_link_in_browser) webkit_context_menu_prepend(menu, open_in_browser_item(w, uri));
  // Nothing left to offer: no empty menu.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void fit_context_menu(WebKitContextMenu* menu) {
  g_autoptr(GList) items = g_list_copy(webkit_context_menu_get_items(menu));  // the list only, not the items
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (!kept_actions().contains(webkit_context_menu_item_get_stock_action(item)))
      webkit_context_menu_remove(menu, item);
  }
  tidy_separators(menu);
}

void connect_context_menu(WindowData* w) {
  connect<&on_context_menu>(w->view, "context-menu", w);
}

}  // namespace shell::gtk
