#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "shell/fake/fake.hpp"
#include "webhost/downloads.hpp"
#include "webhost/main_window.hpp"

namespace fs = std::filesystem;
namespace fake = shell::fake;
using rolodeck::webhost::choose_download_path;
using rolodeck::webhost::download_folder;
using rolodeck::webhost::notify_download_finished;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    char tmpl[] = "/tmp/rolodeck-downloads-XXXXXX";
    root = mkdtemp(tmpl);
    folder = root / "Downloads";
    fake::set_downloads_dir(folder);
    if (const char* h = std::getenv("HOME")) saved_home = h;
  }
  void TearDown() override {
    if (saved_home)
      setenv("HOME", saved_home->c_str(), 1);
    else
      unsetenv("HOME");
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path root;
  fs::path folder;
  std::optional<std::string> saved_home;
};

struct NamingCase {
  const char* what;
  std::vector<std::string> files;    // already in the folder, each holding "old"
  std::vector<std::string> folders;  // already in the folder
  std::string proposed;
  std::string url;
  std::string expected;
};

TEST_F(Downloads, NamesNeverReplaceAnythingInTheFolder) {
  const std::vector<NamingCase> cases = {
      {"free name", {}, {}, "report.pdf", "https://x/report.pdf", "report.pdf"},
      {"second", {"report.pdf"}, {}, "report.pdf", "", "report (1).pdf"},
      {"third", {"report.pdf", "report (1).pdf"}, {}, "report.pdf", "", "report (2).pdf"},
      {"gap refilled", {"report.pdf", "report (2).pdf"}, {}, "report.pdf", "", "report (1).pdf"},
      {"last dot splits", {"archive.tar.gz"}, {}, "archive.tar.gz", "", "archive.tar (1).gz"},
      {"no extension", {"notes"}, {}, "notes", "", "notes (1)"},
      {"leading dot is stem", {".profile"}, {}, ".profile", "", ".profile (1)"},
      {"trailing dot kept", {"notes."}, {}, "notes.", "", "notes (1)."},
      {"folder is taken", {}, {"report.pdf"}, "report.pdf", "", "report (1).pdf"},
      {"proposed folder ignored", {}, {}, "/etc/cron.d/quarterly.pdf", "https://x/other.pdf", "quarterly.pdf"},
      {"url segment", {}, {}, "", "https://x/files/summary.csv?x=1#y", "summary.csv"},
      {"url segment verbatim", {}, {}, "", "https://x/files/my%20file.pdf", "my%20file.pdf"},
      {"invalid proposed text", {}, {}, "/t/\xff\xfe.pdf", "https://x/a/b.pdf", "b.pdf"},
      {"url ends in slash", {}, {}, "", "https://x/files/", "download"},
      {"blob url", {}, {}, "", "blob:https://www.icloud.com/8c5e-41a2", "download"},
      {"blob url again", {"download"}, {}, "", "blob:https://www.icloud.com/8c5e-41a2", "download (1)"},
      {"data url", {}, {}, "", "data:text/plain,hello", "download"},
      {"proposed dot-dot", {}, {}, "/t/..", "https://x/a.pdf", "download"},
      {"url dot-dot", {}, {}, "", "https://x/files/..", "download"},
      {"backslash", {}, {}, "..\\..\\.bashrc", "", "download"},
      {"control character", {}, {}, "a\nb.pdf", "", "download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& f : c.files) write_file(folder / f, "old");
    for (const auto& d : c.folders) fs::create_directory(folder / d);

    auto path = choose_download_path(c.proposed, c.url);

    EXPECT_EQ(path, folder / c.expected);
    // The name is claimed at once, as an empty file, and nothing else was touched.
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    for (const auto& f : c.files) EXPECT_EQ(read_file(folder / f), "old") << f;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}),
              static_cast<long>(c.files.size() + c.folders.size() + 1));
  }
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_F(Downloads, LongNamesAreShortenedToFitTheFileSystem) {
  const std::string han = "\xe4\xb8\xad";        // 中, three bytes
  const std::string e_acute = "e\xcc\x81";        // e + combining acute accent
  struct Case {
    const char* what;
    std::string proposed;
    std::string first;   // the name it is saved under
    std::string second;  // the name of the same download again
  };
  const std::vector<Case> cases = {
      // 100 characters of 3 bytes: cut to whole characters, the extension kept,
      // and the numbered name still fits.
      {"Chinese", repeated(han, 100) + ".pdf", repeated(han, 83) + ".pdf", repeated(han, 82) + " (1).pdf"},
      // A cut never parts a letter from its accent.
      {"combining accent", repeated(e_acute, 100) + ".txt", repeated(e_acute, 83) + ".txt",
       repeated(e_acute, 82) + " (1).txt"},
      {"no extension", std::string(300, 'a'), std::string(255, 'a'), std::string(251, 'a') + " (1)"},
      // An extension that is no real one is cut with the rest, never the whole stem.
      {"long extension", "a." + std::string(300, 'b'), "a." + std::string(253, 'b'),
       "a." + std::string(249, 'b') + " (1)"},
      // A name that fits stays exactly as it is.
      {"fits", std::string(251, 'a') + ".pdf", std::string(251, 'a') + ".pdf", std::string(247, 'a') + " (1).pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    auto first = choose_download_path(fs::path("/tmp") / c.proposed, "");
    auto second = choose_download_path(fs::path("/tmp") / c.proposed, "");
    EXPECT_EQ(first, folder / c.first);
    EXPECT_EQ(second, folder / c.second);
    EXPECT_LE(second.filename().string().size(), 255u);
    // Both were claimed, so a third download cannot take either.
    EXPECT_TRUE(fs::is_regular_file(first));
    EXPECT_TRUE(fs::is_regular_file(second));
  }

  // Room left for what the web view appends while it writes.
  fs::remove_all(folder);
  EXPECT_EQ(choose_download_path("/tmp/" + repeated(han, 100) + ".pdf", "", 11), folder / (repeated(han, 80) + ".pdf"));
}

TEST_F(Downloads, SeriesWithoutWritesAndRefillsGap) {
  // The web view writes later; the claim alone keeps the next request off the name.
  EXPECT_EQ(choose_download_path("report.pdf", ""), folder / "report.pdf");
  EXPECT_EQ(choose_download_path("report.pdf", ""), folder / "report (1).pdf");
  EXPECT_EQ(choose_download_path("report.pdf", ""), folder / "report (2).pdf");
  fs::remove(folder / "report (1).pdf");
  EXPECT_EQ(choose_download_path("report.pdf", ""), folder / "report (1).pdf");
  EXPECT_EQ(choose_download_path("report.pdf", ""), folder / "report (3).pdf");
}

TEST_F(Downloads, ConcurrentRequestsGetDistinctNames) {
  std::vector<fs::path> a, b;
  auto run = [](std::vector<fs::path>& out) {
    for (int i = 0; i < 40; ++i) out.push_back(choose_download_path("report.pdf", ""));
  };
  std::thread t1(run, std::ref(a)), t2(run, std::ref(b));
  t1.join();
  t2.join();
  std::set<fs::path> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  EXPECT_EQ(all.size(), 80u);
  EXPECT_TRUE(all.contains(folder / "report.pdf"));
  EXPECT_TRUE(all.contains(folder / "report (79).pdf"));
}

TEST_F(Downloads, AllNumberedNamesTakenGivesUnwritablePath) {
  fs::create_directories(folder);
  write_file(folder / "report.pdf", "old");
  for (int i = 1; i <= 9999; ++i) {
    int fd = ::open((folder / ("report (" + std::to_string(i) + ").pdf")).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }

  auto path = choose_download_path("report.pdf", "");

  EXPECT_EQ(path.parent_path(), folder);
  std::error_code ec;
  EXPECT_FALSE(fs::exists(fs::symlink_status(path, ec)));
  // The web view cannot create it either, so the download fails visibly.
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  EXPECT_LT(fd, 0);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(read_file(folder / "report.pdf"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 10000);
}

TEST_F(Downloads, FailedDownloadNamesWhatWasAskedForAndDropsItsPlaceholder) {
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  auto app = fake::make_app();
  ASSERT_TRUE(rolodeck::webhost::setup_main_window(app, "Rolodeck", "https://www.icloud.com/contacts"));
  auto download = [](const std::string& url, bool success) {
    auto path = fake::fire_download_requested("main", {url, {}});
    fake::fire_download_finished("main", {url, path, success});
    return path;
  };

  // A download that fails or is cancelled leaves no empty file behind; one that
  // arrived stays, and so does every file that was there before.
  fs::create_directories(folder);
  write_file(folder / "kept.txt", "old");
  auto failed = download("https://www.icloud.com/a/kept.txt", false);
  EXPECT_EQ(failed, folder / "kept (1).txt");
  EXPECT_FALSE(fs::exists(failed));
  auto arrived = download("https://www.icloud.com/a/kept.txt", true);
  EXPECT_EQ(arrived, folder / "kept (1).txt");
  EXPECT_TRUE(fs::exists(arrived));
  EXPECT_EQ(read_file(folder / "kept.txt"), "old");

  // Every numbered name taken: the failure names the file that was asked for.
  write_file(folder / "report.pdf", "old");
  for (int i = 1; i <= 9999; ++i) write_file(folder / ("report (" + std::to_string(i) + ").pdf"), "");
  download("https://www.icloud.com/a/report.pdf", false);
  auto shown = fake::notifications();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].body, "Could not download kept (1).txt");
  EXPECT_EQ(shown[2].title, "Rolodeck download failed");
  EXPECT_EQ(shown[2].body, "Could not download report.pdf");
}

TEST_F(Downloads, FolderChain) {
  // The desktop's folder first, created when missing.
  fake::set_downloads_dir(root / "xdg" / "dl");
  EXPECT_EQ(choose_download_path("a.txt", ""), root / "xdg" / "dl" / "a.txt");

  // No desktop folder: $HOME/Downloads.
  fake::set_downloads_dir(std::nullopt);
  setenv("HOME", (root / "home").c_str(), 1);
  EXPECT_EQ(download_folder(), root / "home" / "Downloads");
  EXPECT_TRUE(fs::is_regular_file(choose_download_path("a.txt", "")));
  EXPECT_TRUE(fs::is_regular_file(root / "home" / "Downloads" / "a.txt"));

  // Neither: a Downloads folder under the working directory.
  unsetenv("HOME");
  auto cwd = fs::current_path();
  fs::current_path(root);
  auto path = choose_download_path("a.txt", "");
  fs::current_path(cwd);
  EXPECT_EQ(path, fs::path(".") / "Downloads" / "a.txt");
  EXPECT_TRUE(fs::is_regular_file(root / "Downloads" / "a.txt"));
}

TEST_F(Downloads, NotificationTexts) {
  struct Case {
    std::optional<fs::path> path;
    bool success;
    fake::Notification expected;
  };
  const std::vector<Case> cases = {
      {folder / "report.pdf", true, {"Rolodeck download complete", "report.pdf saved to Downloads"}},
      {folder / "report (1).pdf", false, {"Rolodeck download failed", "Could not download report (1).pdf"}},
      {std::nullopt, false, {"Rolodeck download failed", "Could not download file"}},
      {std::nullopt, true, {"Rolodeck download complete", "file saved to Downloads"}},
      {fs::path("/tmp/dir/"), true, {"Rolodeck download complete", "file saved to Downloads"}},
      {fs::path("/tmp/\xff.pdf"), false, {"Rolodeck download failed", "Could not download file"}},
  };
  auto app = fake::make_app();
  for (const auto& c : cases) notify_download_finished(app, "Rolodeck", c.path, c.success);
  auto shown = fake::notifications();
  ASSERT_EQ(shown.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(shown[i].title, cases[i].expected.title) << i;
    EXPECT_EQ(shown[i].body, cases[i].expected.body) << i;
  }

  // A notification that cannot be shown is dropped quietly.
  fake::fail("notify");
  notify_download_finished(app, "Rolodeck", std::nullopt, false);
  EXPECT_EQ(fake::notifications().size(), cases.size());
}

}  // namespace
