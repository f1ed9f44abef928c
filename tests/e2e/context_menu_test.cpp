// The page's context menu as a program has it: on a link "Open Link in
// Browser" first, spelling suggestions on a misspelt word in a field, Copy on
// selected text; no browser items. The menu is driven by keys as a person
// would (Down selects the first item), and its effect is read at the desktop's
// browser or at the stand-in; screenshots of each menu land in tests/e2e/out.
#include "fixture.hpp"

namespace e2e {
namespace {

using namespace page;

// A menu opened at (x, y) covers the strip right of and below the pointer:
// some of its pixels differ from the screen before the click.
bool menu_shown_at(const Screen& before, int x, int y) {
  auto now = capture();
  if (!now) return false;
  int changed = 0;
  for (int dy = 2; dy < 40; ++dy)
    for (int dx = 2; dx < 140; ++dx)
      if (!near_colour(now->at(x + dx, y + dy), before.at(x + dx, y + dy))) ++changed;
  return changed > 50;  // a menu on white: its border and its first item's text
}

// Right-clicks and waits for the menu to show.
bool open_menu(int x, int y) {
  auto before = capture();
  if (!before) return false;
  click(x, y, 3);
  return wait_until([&] { return menu_shown_at(*before, x, y); }, 5s);
}

// Chooses the n-th item (from 1) of the open menu.
void choose_item(int n) {
  for (int i = 0; i < n; ++i) {
    key("Down");
    settle(150ms);
  }
  key("Return");
}

struct ContextMenu : E2E {
  XWindow w;
  int offset = 0;

  void open_page() {
    w = start_and_show();
    ASSERT_FALSE(w.id.empty());
    std::optional<int> o;
    ASSERT_TRUE(wait_until([&] { return (o = page_offset(w)).has_value(); }, 20s));
    offset = *o;
  }
  int px(const Box& b, int dx) const { return w.x + b.x + dx; }
  int py(const Box& b, int dy) const { return w.y + offset + b.y + dy; }
};

TEST_F(ContextMenu, OnALinkOpenLinkInBrowserHandsItToTheDesktop) {
  open_page();
  int x = w.x + kGoMainland.cx(), y = w.y + offset + kGoMainland.cy();
  ASSERT_TRUE(open_menu(x, y)) << "no menu on the link";
  shot("link-menu");
  choose_item(1);
  EXPECT_TRUE(wait_until([&] { return !opened_urls(s).empty(); }, 5s));
  EXPECT_EQ(opened_urls(s), std::vector<std::string>{"https://www.icloud.com.cn/contacts"});
  // The page itself did not follow the link.
  EXPECT_FALSE(wait_request(s, [](const Request& r) { return r.host == "www.icloud.com.cn"; }, 1s));

  // The second item, "Copy Link Address", puts the address on the clipboard.
  ASSERT_TRUE(open_menu(x, y)) << "no menu on the link the second time";
  choose_item(2);
  click(px(kNoteField, 40), py(kNoteField, 14));
  key("ctrl+v");
  EXPECT_TRUE(wait_request(s, [](const Request& r) {
    return r.path == "/note" && r.query.find("www.icloud.com.cn") != std::string::npos;
  }, 10s)) << "Copy Link Address did not copy the link";
}

TEST_F(ContextMenu, OnAMisspeltWordTheSuggestionsComeFirst) {
  open_page();
  click(px(kNoteField, 40), py(kNoteField, 14));
  run({"xdotool", "type", "--delay", "80", "wrold "});
  ASSERT_TRUE(wait_request(s, [](const Request& r) { return r.path == "/note" && r.query == "text=wrold%20"; }, 10s));
  int x = px(kNoteField, 20), y = py(kNoteField, 14);
  ASSERT_TRUE(open_menu(x, y)) << "no menu on the word";
  shot("misspelt-menu");
  click(x + 40, y + 16);  // the first item, right below the pointer
  EXPECT_TRUE(wait_request(s, [](const Request& r) { return r.path == "/note" && r.query == "text=world%20"; }, 10s))
      << "the first item did not put the suggestion in";
}

TEST_F(ContextMenu, OnSelectedTextCopyIsThere) {
  open_page();
  // "Signed out" in the status strip, selected by a double click on "Signed".
  int x = px(kStatus, 30), y = py(kStatus, kStatus.h / 2);
  double_click(x, y);
  settle(400ms);
  ASSERT_TRUE(open_menu(x, y)) << "no menu on the text";
  shot("text-menu");
  // Copy, the only item, right below the pointer: a click, as the menu may
  // not hold the keyboard yet on a loaded machine.
  click(x + 40, y + 16);
  click(px(kNoteField, 40), py(kNoteField, 14));
  key("ctrl+v");
  EXPECT_TRUE(wait_request(s, [](const Request& r) { return r.path == "/note" && r.query == "text=Signed"; }, 10s))
      << "Copy did not copy the selection";
}

}  // namespace
}  // namespace e2e
