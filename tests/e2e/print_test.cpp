// Printing the page: Ctrl+P and the page's own window.print() open the
// desktop's print dialog; printed to a file, the PDF's first page shows the
// page without the program's title bar.
#include <fstream>

#include "fixture.hpp"

namespace e2e {
namespace {

using namespace page;

std::optional<std::string> print_dialog(const Session& s) {
  for (const auto& id : find_windows("^Print$", s.app))
    if (auto w = window_info(id); w && w->viewable) return id;
  return std::nullopt;
}

// PDF files anywhere under the folder.
std::vector<fs::path> pdfs_under(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".pdf" && it->is_regular_file() && it->file_size() > 0) out.push_back(it->path());
  return out;
}

// Pixels of a binary PPM (P6, 8 bits), as pdftoppm writes it.
struct Picture {
  int width = 0, height = 0;
  std::string rgb;
  std::uint32_t at(int x, int y) const {
    std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return (static_cast<std::uint8_t>(rgb[i]) << 16) | (static_cast<std::uint8_t>(rgb[i + 1]) << 8) |
           static_cast<std::uint8_t>(rgb[i + 2]);
  }
};

std::optional<Picture> read_ppm(const fs::path& file) {
  std::string data = read_file(file);
  Picture p;
  int max = 0, used = 0;
  if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &max, &used) != 3 || max != 255)
    return std::nullopt;
  p.rgb = data.substr(static_cast<std::size_t>(used) + 1);
  if (p.rgb.size() < static_cast<std::size_t>(p.width) * p.height * 3) return std::nullopt;
  return p;
}

int pixels_near(const Picture& p, std::uint32_t colour) {
  int n = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (near_colour(p.at(x, y), colour, 24)) ++n;
  return n;
}

// Rows that are mostly one colour: a strip across the page, such as a title bar.
int rows_of(const Picture& p, std::uint32_t colour) {
  int rows = 0;
  for (int y = 0; y < p.height; ++y) {
    int n = 0;
    for (int x = 0; x < p.width; ++x) n += near_colour(p.at(x, y), colour, 3) ? 1 : 0;
    if (n * 10 >= p.width * 8) ++rows;
  }
  return rows;
}

TEST_F(E2E, CtrlPPrintsThePageToAFileAndWindowPrintOpensTheDialog) {
  // Print to File writes output.pdf to the user's documents folder.
  fs::path documents = s.home / "Documents";
  fs::create_directories(documents);
  fs::create_directories(s.config_home);
  std::ofstream(s.config_home / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  std::optional<int> offset;
  ASSERT_TRUE(wait_until([&] { return (offset = page_offset(w)).has_value(); }, 20s));
  click(w.x + 1100, w.y + 760);  // the page's background: the focus is in the window

  key("ctrl+p");
  std::optional<std::string> dialog;
  ASSERT_TRUE(wait_until([&] { return (dialog = print_dialog(s)).has_value(); }, 20s)) << "no print dialog";
  shot("dialog");
  // The only printer here is "Print to File", to output.pdf, not chosen yet:
  // Down chooses it in the list, Return prints (a person presses again when
  // the dialog was not ready for the keys).
  std::vector<fs::path> printed;
  EXPECT_TRUE(wait_until([&] {
    if (print_dialog(s)) {
      run({"xdotool", "windowactivate", "--sync", *dialog});
      key("Down");
      settle(300ms);
      key("Return");
    }
    printed = pdfs_under(documents);
    return !printed.empty();
  }, 30s, 1500ms)) << "nothing was printed to " << documents;
  ASSERT_FALSE(printed.empty());

  // The first page, drawn small, shows the contacts page's red status strip.
  fs::path picture = s.root / "page";
  std::optional<Picture> page;
  ASSERT_TRUE(wait_until([&] {  // the file may still be written
    run({"pdftoppm", "-r", "40", "-f", "1", "-l", "1", "-singlefile", printed.front().string(), picture.string()});
    return (page = read_ppm(picture.string() + ".ppm")).has_value();
  }, 10s, 500ms)) << "pdftoppm could not read " << printed.front();
  run({"pdftoppm", "-r", "60", "-f", "1", "-l", "1", "-singlefile", "-png", printed.front().string(),
       (fs::path(E2E_OUT_DIR) / (shot_path("page").stem().string())).string()});
  EXPECT_GT(pixels_near(*page, kSignedOutColour), 200) << "the printed page does not show the status strip";
  // On paper there is no window, so no title bar: no strip of the bar's
  // colour (the desktop here has the light scheme) across the page.
  EXPECT_EQ(rows_of(*page, 0xf5f5f7), 0) << "the printed page shows the title bar";

  // The page's own print command opens the same dialog; Escape closes it.
  ASSERT_TRUE(wait_until([&] { return !print_dialog(s).has_value(); }, 10s));
  ASSERT_TRUE(click_page(w, kPrintButton));
  EXPECT_TRUE(wait_until([&] { return print_dialog(s).has_value(); }, 20s)) << "window.print() opened no dialog";
  key("Escape");
  EXPECT_TRUE(wait_until([&] { return !print_dialog(s).has_value(); }, 10s));
}

}  // namespace
}  // namespace e2e
