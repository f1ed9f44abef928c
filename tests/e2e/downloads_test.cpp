// Downloads end to end: files the stand-in offers land in the desktop's
// download folder (the XDG setting, not $HOME/Downloads) under names that
// never replace a file, and each ends with a desktop notification.
#include <algorithm>
#include <fstream>

#include <gio/gio.h>

#include "fixture.hpp"

namespace e2e {
namespace {

using namespace page;

TEST_F(E2E, DownloadsLandInTheDownloadFolderWithANotification) {
  // A file of the same name is already there and must survive.
  const std::string kept = "an older report\n";
  std::ofstream(s.downloads / "report.pdf") << kept;

  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());

  struct Case {
    const char* what;
    Box button;
    std::string file;  // expected name in the download folder, "" when it fails
    std::string body;
    Notification note;
  };
  // 80 of the 100 three-byte characters and the extension: 244 bytes, which
  // leaves room for the web view's ".wkdownload" while it writes.
  const std::string long_name = std::string(kLongStem.substr(0, 80 * 3)) + ".vcf";
  const Case cases[] = {
      {"link", kDownloadLink, "report (1).pdf", std::string(kReportBody),
       {"Rolodeck", "Rolodeck download complete", "report (1).pdf saved to Downloads"}},
      {"same link again", kDownloadLink, "report (2).pdf", std::string(kReportBody),
       {"Rolodeck", "Rolodeck download complete", "report (2).pdf saved to Downloads"}},
      {"blob: URL", kDownloadBlob, "contact.vcf", std::string(kBlobBody),
       {"Rolodeck", "Rolodeck download complete", "contact.vcf saved to Downloads"}},
      {"name too long for the file system", kDownloadLong, long_name, std::string(kLongBody),
       {"Rolodeck", "Rolodeck download complete", long_name + " saved to Downloads"}},
      {"broken off by the server", kDownloadBroken, "", "",
       {"Rolodeck", "Rolodeck download failed", "Could not download broken.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t before = s.desktop.notifications.size();
    ASSERT_TRUE(click_page(w, c.button));
    ASSERT_TRUE(wait_until([&] { return s.desktop.notifications.size() > before; }, 20s))
        << "no notification; presses the page saw:\n" << presses(s);
    const Notification& got = s.desktop.notifications[before];
    EXPECT_EQ(got.summary, c.note.summary);
    EXPECT_EQ(got.body, c.note.body);
    EXPECT_EQ(got.app_name, c.note.app_name);
    if (!c.file.empty()) {
      EXPECT_EQ(read_file(s.downloads / c.file), c.body);
    }
  }
  EXPECT_EQ(read_file(s.downloads / "report.pdf"), kept) << "an existing file was replaced";
  EXPECT_FALSE(fs::exists(s.downloads / kBrokenName)) << "the broken-off transfer left a file behind";
  EXPECT_FALSE(fs::exists(s.home / "Downloads")) << "the XDG download folder was not used";
  EXPECT_EQ(s.desktop.notifications.size(), std::size(cases)) << "one notification per download";
}

// A link in the download folder where the web view would write its
// temporary file (an archive unpacked there can leave one): the download
// neither writes through it nor replaces what it points at.
TEST_F(E2E, ALinkPlantedInTheDownloadFolderIsNotWrittenThrough) {
  const std::string victim_text = "the user's own notes\n";
  std::ofstream(s.home / "victim.txt") << victim_text;
  fs::create_directories(s.downloads);
  fs::create_symlink(s.home / "victim.txt", s.downloads / "report.pdf.wkdownload");

  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(click_page(w, kDownloadLink));
  ASSERT_TRUE(wait_until([&] { return !s.desktop.notifications.empty(); }, 20s))
      << "no notification; presses the page saw:\n" << presses(s);
  EXPECT_EQ(s.desktop.notifications[0].summary, "Rolodeck download complete");
  EXPECT_EQ(read_file(s.home / "victim.txt"), victim_text) << "written through the planted link";
  EXPECT_FALSE(fs::is_symlink(s.downloads / "report.pdf"));
  EXPECT_EQ(read_file(s.downloads / "report.pdf"), kReportBody);
  EXPECT_TRUE(fs::is_symlink(s.downloads / "report.pdf.wkdownload")) << "the planted link was replaced";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(s.downloads)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"report.pdf", "report.pdf.wkdownload"})) << "something was left behind";
}


// The key of the notification's action with that label, or "".
std::string action_key(const Notification& n, const std::string& label) {
  for (std::size_t i = 0; i + 1 < n.actions.size(); i += 2)
    if (n.actions[i + 1] == label) return n.actions[i];
  return "";
}

bool has_action(const Notification& n, const std::string& key) {
  for (std::size_t i = 0; i < n.actions.size(); i += 2)
    if (n.actions[i] == key) return true;
  return false;
}

// The local files the desktop's handlers were asked to open, in order (the
// desktop hands a handler a local file as its path or as a file: URI).
std::vector<fs::path> opened_files(const Session& s) {
  std::vector<fs::path> out;
  for (const auto& line : opened_urls(s)) {
    if (line.starts_with("/")) {
      out.emplace_back(line);
    } else if (gchar* path = g_filename_from_uri(line.c_str(), nullptr, nullptr)) {
      out.emplace_back(path);
      g_free(path);
    }
  }
  return out;
}

std::string file_uri(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// The notification of a download carries the program's icon and opens what
// arrived: a click opens the file with the desktop's handler, "Open Folder"
// shows it in the file manager, or opens its folder where no file manager
// answers. A failed download's notification offers nothing to open.
TEST_F(E2E, ADownloadsNotificationOpensTheFileOrItsFolder) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  auto next_notification = [&](const Box& button) -> std::optional<Notification> {
    std::size_t before = s.desktop.notifications.size();
    if (!click_page(w, button)) return std::nullopt;
    if (!wait_until([&] { return s.desktop.notifications.size() > before; }, 20s)) return std::nullopt;
    return s.desktop.notifications[before];
  };
  auto opened = [&](const fs::path& what) {
    return wait_until([&] {
      auto all = opened_files(s);
      return std::find(all.begin(), all.end(), what) != all.end();
    }, 10s);
  };

  auto first = next_notification(kDownloadLink);
  ASSERT_TRUE(first) << "no notification; presses the page saw:\n" << presses(s);
  EXPECT_EQ(first->icon, kIdentifier);
  EXPECT_EQ(first->desktop_entry, kIdentifier);
  EXPECT_TRUE(has_action(*first, "default")) << "a click on it does nothing";
  EXPECT_FALSE(action_key(*first, "Open Folder").empty()) << "no Open Folder action";
  invoke_action(s.desktop, *first, "default");
  EXPECT_TRUE(opened(s.downloads / "report.pdf")) << "the file was not opened";
  // The viewer may take the focus: it got the click's permission.
  const std::string token = "e2e-activation-" + std::to_string(first->id) + "\n";
  EXPECT_TRUE(wait_until([&] { return read_file(s.browser_tokens()) == token; }, 5s)) << read_file(s.browser_tokens());

  // The server closes a notification once it is clicked: each action is tried
  // on a notification of its own.
  auto second = next_notification(kDownloadLink);
  ASSERT_TRUE(second);
  invoke_action(s.desktop, *second, action_key(*second, "Open Folder"));
  EXPECT_TRUE(opened(s.downloads)) << "without a file manager on the bus the folder was not opened";

  // A file manager shows the file itself, selected in its folder.
  ASSERT_TRUE(own_file_manager(s.desktop));
  auto third = next_notification(kDownloadLink);
  ASSERT_TRUE(third);
  invoke_action(s.desktop, *third, action_key(*third, "Open Folder"));
  EXPECT_TRUE(wait_until([&] { return !s.desktop.shown_items.empty(); }, 10s)) << "the file manager was not asked";
  if (!s.desktop.shown_items.empty()) {
    EXPECT_EQ(s.desktop.shown_items[0], std::vector<std::string>{file_uri(s.downloads / "report (2).pdf")});
    EXPECT_EQ(s.desktop.shown_items_startup_ids[0], "e2e-activation-" + std::to_string(third->id));
  }

  auto failed = next_notification(kDownloadBroken);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->summary, "Rolodeck download failed");
  EXPECT_TRUE(failed->actions.empty()) << "a failed download offers something to open";
  EXPECT_EQ(failed->icon, kIdentifier);
}

std::vector<std::string> burst_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("burst-")) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> question(const Session& s) {
  for (const auto& id : find_windows(" Downloads$", s.app))
    if (auto w = window_info(id); w && w->viewable) return id;
  return std::nullopt;
}

TEST_F(E2E, APageThatDownloadsByItselfSavesThreeThenAsksOnce) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(click_page(w, kGoBurst));

  // Three are saved without asking, told in one notification; one question
  // stands for the other two, which wait for it.
  ASSERT_TRUE(wait_until([&] { return question(s).has_value(); }, 30s)) << "no question came";
  ASSERT_TRUE(wait_until([&] { return burst_files(s.downloads).size() >= 3; }, 20s));
  ASSERT_TRUE(wait_until([&] { return !s.desktop.notifications.empty(); }, 20s));
  EXPECT_EQ(s.desktop.notifications.back().body, "3 files saved to Downloads");
  for (const auto& name : burst_files(s.downloads)) EXPECT_FALSE(read_file(s.downloads / name).empty()) << name;
  EXPECT_EQ(burst_files(s.downloads).size(), 3u);
  EXPECT_EQ(find_windows(" Downloads$", s.app).size(), 1u) << "one question for the whole burst";

  // Closing the box without an answer keeps the other files out.
  auto box = question(s);
  ASSERT_TRUE(box);
  ASSERT_TRUE(close_window(*box));
  ASSERT_TRUE(wait_until([&] { return !question(s).has_value(); }, 10s));
  EXPECT_EQ(burst_files(s.downloads).size(), 3u);
  EXPECT_EQ(s.desktop.notifications.size(), 1u) << "a refused download is not told as failed";
}

// One real click whose handler starts ten downloads: the click allows three,
// the rest wait for the same question as a page's own downloads.
TEST_F(E2E, OneClickThatStartsTenDownloadsSavesThreeThenAsks) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(click_page(w, kClickBurst));
  ASSERT_TRUE(wait_until([&] { return question(s).has_value() || burst_files(s.downloads).size() > 3; }, 30s))
      << "neither a question nor the files came; presses the page saw:\n" << presses(s);
  ASSERT_TRUE(wait_until([&] { return burst_files(s.downloads).size() >= 3; }, 20s));
  EXPECT_TRUE(question(s).has_value()) << "no question came";
  EXPECT_EQ(burst_files(s.downloads).size(), 3u);
  EXPECT_EQ(find_windows(" Downloads$", s.app).size(), 1u) << "one question for the rest";
}

}  // namespace
}  // namespace e2e
