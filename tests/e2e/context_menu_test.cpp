// The page's context menu as a program has it: on a link "Open Link in
// Browser" first, spelling suggestions on a misspelt word in a field, Copy on
// selected text; no browser items. The link's items are chosen with keys as a
// person would (Down selects the first item), the others with a click on the
// menu where it opened; the effect is read at the desktop's browser or at the
// stand-in, and screenshots of each menu land in tests/e2e/out.
#include <algorithm>

#include "fixture.hpp"

namespace e2e {
namespace {

using namespace page;

// Where the menu opened at (x, y) shows. GTK puts it right of the pointer and
// mostly below it, but not always exactly there (once it came up a bar's
// height higher). Its right border is a line of its own colour from its top to
// its bottom, whatever is behind it: the column right of the pointer that
// changed the most since the click, and its longest run of changed pixels, give
// the menu's top and bottom. (Pixels left of it also change: the word under the
// pointer is selected, a caret blinks.)
std::optional<Box> menu_box(const Screen& before, int x, int y) {
  auto now = capture();
  if (!now) return std::nullopt;
  const int y0 = std::max(0, y - 80), y1 = std::min(kScreenHeight, y + 400);
  auto changed = [&](int xx, int yy) { return !near_colour(now->at(xx, yy), before.at(xx, yy)); };
  int border = -1, most = 0;
  for (int xx = x + 40; xx < std::min(kScreenWidth, x + 300); ++xx) {
    int n = 0;
    for (int yy = y0; yy < y1; ++yy) n += changed(xx, yy);
    if (n > most) most = n, border = xx;
  }
  if (border < 0) return std::nullopt;
  int top = 0, length = 0;
  for (int yy = y0; yy < y1;) {
    int start = yy;
    while (yy < y1 && changed(border, yy)) ++yy;
    if (yy - start > length) top = start, length = yy - start;
    ++yy;
  }
  if (length < 20) return std::nullopt;  // no menu yet
  return Box{x, top, border - x, length};
}

// Right-clicks and waits for the menu to show; gives where it is.
std::optional<Box> open_menu(int x, int y) {
  auto before = capture();
  if (!before) return std::nullopt;
  click(x, y, 3);
  std::optional<Box> menu;
  wait_until([&] { return (menu = menu_box(*before, x, y)).has_value(); }, 5s);
  return menu;
}

// Clicks the first item of an open menu: its top row, a little in from the left.
void click_first_item(const Box& menu) { click(menu.x + 40, menu.y + 16); }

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

  void open_page() {
    w = start_and_show();
    ASSERT_FALSE(w.id.empty());
    ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));
    // Typed keys go to the active window: wait for the window manager to make
    // it so, as a person sees the window come to the front before typing.
    ASSERT_TRUE(wait_until([&] { return active_window() == w.id; }, 10s)) << "the window never became active";
  }
  // Where a point of the page is on screen now: every aim is taken from the
  // frame on screen at that moment, never from an earlier one.
  int px(const Box& b, int dx) const { return w.x + b.x + dx; }
  int py(const Box& b, int dy) const {
    std::optional<int> offset;
    wait_until([&] { return (offset = page_offset(w)).has_value(); }, 10s, 100ms);
    EXPECT_TRUE(offset) << "the contacts page is not on screen";
    return w.y + offset.value_or(0) + b.y + dy;
  }
  // For a failure: where the page saw each press.
  std::string seen() const { return "presses the page saw:\n" + presses(s); }
};

TEST_F(ContextMenu, OnALinkOpenLinkInBrowserHandsItToTheDesktop) {
  open_page();
  int x = px(kGoMainland, kGoMainland.w / 2), y = py(kGoMainland, kGoMainland.h / 2);
  ASSERT_TRUE(open_menu(x, y)) << "no menu on the link; " << seen();
  shot("link-menu");
  choose_item(1);
  EXPECT_TRUE(wait_until([&] { return !opened_urls(s).empty(); }, 5s));
  EXPECT_EQ(opened_urls(s), std::vector<std::string>{"https://www.icloud.com.cn/contacts"});
  // The page itself did not follow the link.
  EXPECT_FALSE(wait_request(s, [](const Request& r) { return r.host == "www.icloud.com.cn"; }, 1s));

  // The second item, "Copy Link Address", puts the address on the clipboard.
  y = py(kGoMainland, kGoMainland.h / 2);
  ASSERT_TRUE(open_menu(x, y)) << "no menu on the link the second time; " << seen();
  choose_item(2);
  click(px(kNoteField, 40), py(kNoteField, 14));
  key("ctrl+v");
  EXPECT_TRUE(wait_request(s, [](const Request& r) {
    return r.path == "/note" && r.query.find("www.icloud.com.cn") != std::string::npos;
  }, 10s)) << "Copy Link Address did not copy the link; " << seen();
}

TEST_F(ContextMenu, OnAMisspeltWordTheSuggestionsComeFirst) {
  open_page();
  click(px(kNoteField, 40), py(kNoteField, 14));
  run({"xdotool", "type", "--delay", "80", "wrold "});
  ASSERT_TRUE(wait_request(s, [](const Request& r) { return r.path == "/note" && r.query == "text=wrold%20"; }, 10s))
      << "the note field did not take the typed word; " << seen();
  int x = px(kNoteField, 20), y = py(kNoteField, 14);
  auto menu = open_menu(x, y);
  ASSERT_TRUE(menu) << "no menu on the word; " << seen();
  shot("misspelt-menu");
  click_first_item(*menu);
  EXPECT_TRUE(wait_request(s, [](const Request& r) { return r.path == "/note" && r.query == "text=world%20"; }, 10s))
      << "the first item did not put the suggestion in; " << seen();
}

TEST_F(ContextMenu, OnSelectedTextCopyIsThere) {
  open_page();
  // "Signed out" in the status strip, selected by a double click on "Signed".
  int x = px(kStatus, 30), y = py(kStatus, kStatus.h / 2);
  double_click(x, y);
  settle(400ms);
  auto menu = open_menu(x, y);
  ASSERT_TRUE(menu) << "no menu on the text; " << seen();
  shot("text-menu");
  // Copy, the only item: a click, as the menu may not hold the keyboard yet
  // on a loaded machine.
  click_first_item(*menu);
  click(px(kNoteField, 40), py(kNoteField, 14));
  key("ctrl+v");
  EXPECT_TRUE(wait_request(s, [](const Request& r) { return r.path == "/note" && r.query == "text=Signed"; }, 10s))
      << "Copy did not copy the selection; " << seen();
}

}  // namespace
}  // namespace e2e
