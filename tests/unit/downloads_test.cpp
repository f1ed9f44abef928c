#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "shell/fake/fake.hpp"
#include "shell/files.hpp"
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

// A finished download is moved from the web view's private folder to its
// reserved name: only the empty file that reserved it gives way; a link or a
// file planted there (an archive unpacked in Downloads) is never written
// through nor replaced.
TEST_F(Downloads, AFinishedFileIsMovedOnlyOverItsOwnEmptyReservation) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& at)> plant;
    bool moved;
  };
  const auto victim = [&] { return root / "victim.txt"; };
  const Case cases[] = {
      {"nothing there", [](const fs::path&) {}, true},
      {"the empty reservation", [](const fs::path& at) { write_file(at, ""); }, true},
      {"a file with content", [](const fs::path& at) { write_file(at, "old"); }, false},
      {"a link to a file", [&](const fs::path& at) { fs::create_symlink(victim(), at); }, false},
      {"a link to an empty file",
       [&](const fs::path& at) {
         write_file(victim(), "");
         fs::create_symlink(victim(), at);
       },
       false},
      {"a dangling link", [&](const fs::path& at) { fs::create_symlink(root / "nowhere", at); }, false},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder / ".private");
    write_file(victim(), "victim");
    auto from = folder / ".private" / "report.pdf";
    auto to = folder / "report.pdf";
    write_file(from, "new");
    c.plant(to);
    auto moved = shell::move_into_place(from, to);
    EXPECT_EQ(moved.has_value(), c.moved) << (moved ? "" : moved.error());
    if (c.moved) {
      EXPECT_FALSE(fs::is_symlink(to));
      EXPECT_EQ(read_file(to), "new");
      EXPECT_FALSE(fs::exists(from));
    } else {
      EXPECT_EQ(read_file(from), "new") << "the download is kept where it was";
    }
    EXPECT_NE(read_file(victim()), "new") << "written through the link";
    fs::remove(victim());
    fs::remove(root / "nowhere");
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
    auto path = fake::fire_download_requested("main", {url, {}, 0, /*user_gesture=*/true, std::nullopt});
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

class DownloadBursts : public Downloads {
 protected:
  void SetUp() override {
    Downloads::SetUp();
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    app = fake::make_app();
    ASSERT_TRUE(rolodeck::webhost::setup_main_window(app, "Rolodeck", "https://www.icloud.com/contacts"));
  }
  // The page starts a download; gives the destination chosen at once, if any.
  std::filesystem::path start(const std::string& name, bool clicked) {
    shell::DownloadRequest request{"https://www.icloud.com/files/" + name, {}, 0, clicked, std::nullopt};
    if (clicked) request.gesture_at = std::chrono::steady_clock::now();  // each its own click
    return fake::fire_download_requested("main", request);
  }
  void finish(const fs::path& path, bool success = true) {
    fake::fire_download_finished("main", {"https://www.icloud.com/files/" + path.filename().string(), path, success});
  }
  std::vector<fs::path> saved() {
    std::vector<fs::path> out;
    for (const auto& [url, dest] : fake::download_decisions())
      if (dest) out.push_back(*dest);
    return out;
  }
  shell::App app;
};

TEST_F(DownloadBursts, PastThreeUnclickedOnesOneQuestionDecidesTheRest) {
  struct Case {
    const char* what;
    bool allow;
    std::size_t saved;  // of the five the page started
  };
  const Case cases[] = {{"Allow", true, 5}, {"Don't Allow", false, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != &cases[0]) {
      TearDown();
      SetUp();
    }
    for (int i = 1; i <= 5; ++i) start("f" + std::to_string(i) + ".txt", false);
    // Three are saved at once; the fourth asks, the fifth waits for the same answer.
    EXPECT_EQ(saved().size(), 3u);
    auto asked = fake::questions();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].yes, "Allow");
    EXPECT_EQ(asked[0].no, "Don't Allow");
    EXPECT_EQ(fake::download_decisions().size(), 3u) << "the others wait for the answer";
    // A click is the user's own: saved at once, also while the question is open.
    EXPECT_EQ(start("clicked.txt", true), folder / "clicked.txt");

    fake::answer_question(0, c.allow);
    EXPECT_EQ(fake::download_decisions().size(), 6u) << "each waiting download gets its answer";
    EXPECT_EQ(saved().size(), c.saved + 1);
    // The answer holds for the rest of the burst: no second question.
    auto next = start("f6.txt", false);
    EXPECT_EQ(next.empty(), !c.allow);
    EXPECT_EQ(fake::questions().size(), 1u);
    for (const auto& [url, dest] : fake::download_decisions())
      if (!dest) {
        EXPECT_FALSE(fs::exists(folder / fs::path(url).filename())) << "a refused download left a file";
      }
  }
}

TEST_F(DownloadBursts, AQuietMinuteEndsTheBurst) {
  using rolodeck::webhost::DownloadBurst;
  using V = DownloadBurst::Verdict;
  auto t0 = DownloadBurst::Clock::now();
  auto at = [&](int seconds) { return t0 + std::chrono::seconds(seconds); };
  DownloadBurst burst;
  EXPECT_EQ(burst.admit(std::nullopt, at(0)), V::Save);
  EXPECT_EQ(burst.admit(std::nullopt, at(10)), V::Save);
  EXPECT_EQ(burst.admit(std::nullopt, at(20)), V::Save);
  // The first has left the minute: room for one more.
  EXPECT_EQ(burst.admit(std::nullopt, at(61)), V::Save);
  EXPECT_EQ(burst.admit(std::nullopt, at(62)), V::Ask);
  EXPECT_EQ(burst.admit(std::nullopt, at(63)), V::Wait);
  burst.answered(false, at(70));
  EXPECT_EQ(burst.admit(std::nullopt, at(100)), V::Refuse);
  EXPECT_EQ(burst.admit(at(101), at(101)), V::Save);
  // A minute with no unclicked download: a new burst, three again at once.
  EXPECT_EQ(burst.admit(std::nullopt, at(170)), V::Save);
  EXPECT_EQ(burst.admit(std::nullopt, at(171)), V::Save);
  EXPECT_EQ(burst.admit(std::nullopt, at(172)), V::Save);
  EXPECT_EQ(burst.admit(std::nullopt, at(173)), V::Ask);
}

// A click allows the few downloads it starts at once; more from the same
// click, or one long after it, are the page's own.
TEST(DownloadBurst, AClickAllowsThreeDownloadsWithinTwoSeconds) {
  using rolodeck::webhost::DownloadBurst;
  using V = DownloadBurst::Verdict;
  auto t0 = DownloadBurst::Clock::now();
  auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
  struct Step {
    std::optional<int> click_ms;  // when the click that led to it came
    int now_ms;
    V verdict;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"three from one click", {{0, 50, V::Save}, {0, 60, V::Save}, {0, 900, V::Save}}},
      {"a fourth from the same click asks",
       {{0, 50, V::Save}, {0, 60, V::Save}, {0, 70, V::Save}, {0, 80, V::Ask}, {0, 90, V::Wait}}},
      {"ten from one click: three, then one question for the rest",
       {{0, 10, V::Save}, {0, 20, V::Save}, {0, 30, V::Save}, {0, 40, V::Ask}, {0, 50, V::Wait},
        {0, 60, V::Wait}, {0, 70, V::Wait}, {0, 80, V::Wait}, {0, 90, V::Wait}, {0, 100, V::Wait}}},
      {"each click its own three",
       {{0, 10, V::Save}, {0, 20, V::Save}, {0, 30, V::Save}, {500, 510, V::Save}, {500, 520, V::Save},
        {500, 530, V::Save}}},
      {"long after its click it is the page's: three a minute, then the question",
       {{0, 2500, V::Save}, {0, 2600, V::Save}, {0, 2700, V::Save}, {0, 2800, V::Ask}}},
      {"a click's downloads do not use up the page's three",
       {{0, 10, V::Save}, {0, 20, V::Save}, {0, 30, V::Save}, {std::nullopt, 100, V::Save},
        {std::nullopt, 110, V::Save}, {std::nullopt, 120, V::Save}, {std::nullopt, 130, V::Ask}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DownloadBurst burst;
    int n = 0;
    for (const auto& step : c.steps) {
      SCOPED_TRACE(++n);
      auto click = step.click_ms ? std::optional(ms(*step.click_ms)) : std::nullopt;
      EXPECT_EQ(burst.admit(click, ms(step.now_ms)), step.verdict);
    }
  }
  // The question's answer holds for a click's extra downloads too.
  DownloadBurst burst;
  for (int i = 0; i < 4; ++i) burst.admit(ms(0), ms(10 + i));
  burst.answered(true, ms(100));
  EXPECT_EQ(burst.admit(ms(0), ms(110)), V::Save);
  burst.answered(false, ms(200));
  EXPECT_EQ(burst.admit(ms(0), ms(210)), V::Refuse);
}

TEST_F(DownloadBursts, OneClickThatStartsTenDownloadsSavesThreeThenAsks) {
  auto clicked_at = std::chrono::steady_clock::now();
  for (int i = 1; i <= 10; ++i) {
    shell::DownloadRequest request{"https://www.icloud.com/files/f" + std::to_string(i) + ".txt", {}, 0, true, std::nullopt};
    request.gesture_at = clicked_at;
    fake::fire_download_requested("main", request);
  }
  EXPECT_EQ(saved().size(), 3u);
  ASSERT_EQ(fake::questions().size(), 1u);
  fake::answer_question(0, false);
  EXPECT_EQ(saved().size(), 3u);
  EXPECT_EQ(fake::download_decisions().size(), 10u);
}

TEST_F(DownloadBursts, DownloadsUnderWayTogetherEndInOneNotification) {
  // One alone keeps its own wording.
  finish(start("one.txt", true));
  // Three at once: one notification when the last has ended.
  auto a = start("a.txt", true), b = start("b.txt", true), c = start("c.txt", true);
  finish(a);
  finish(b);
  EXPECT_EQ(fake::notifications().size(), 1u) << "told before the last of the three ended";
  finish(c);
  // Two at once, one of them failed.
  auto d = start("d.txt", true), e = start("e.txt", true);
  finish(d, false);
  finish(e);
  auto shown = fake::notifications();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].title, "Rolodeck download complete");
  EXPECT_EQ(shown[0].body, "one.txt saved to Downloads");
  EXPECT_EQ(shown[1].title, "Rolodeck download complete");
  EXPECT_EQ(shown[1].body, "3 files saved to Downloads");
  EXPECT_EQ(shown[2].title, "Rolodeck download failed");
  EXPECT_EQ(shown[2].body, "1 file saved to Downloads; could not download d.txt");
}

TEST_F(DownloadBursts, ABurstIsToldInOneNotification) {
  // A page's downloads one after another, each ended before the next began,
  // each within the settling time of the one before.
  using std::chrono::milliseconds;
  for (const char* name : {"x.txt", "y.txt", "z.txt"}) {
    finish(start(name, false));
    fake::advance(milliseconds(1000));
    EXPECT_TRUE(fake::notifications().empty()) << "told before the page's next could follow";
  }
  fake::advance(milliseconds(499));
  EXPECT_TRUE(fake::notifications().empty());
  fake::advance(milliseconds(1));
  auto shown = fake::notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Rolodeck download complete");
  EXPECT_EQ(shown[0].body, "3 files saved to Downloads");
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

TEST_F(DownloadBursts, ANotificationOpensWhatArrivedAndAFailedOneNothing) {
  auto one = start("one.txt", true);
  finish(one);
  auto a = start("a.txt", true), b = start("b.txt", true);
  finish(a);
  finish(b);
  finish(start("lost.txt", true), false);
  auto shown = fake::notifications();
  ASSERT_EQ(shown.size(), 3u);
  const std::vector<std::string> open_and_folder{"", "Open Folder"};
  EXPECT_EQ(shown[0].actions, open_and_folder);
  EXPECT_EQ(shown[1].actions, open_and_folder);
  EXPECT_TRUE(shown[2].actions.empty()) << "a failed download offers something to open";

  struct Case {
    std::size_t note;
    std::string action, call;
  };
  const Case cases[] = {
      {0, "", "open_file " + one.string()},
      {0, "Open Folder", "show_in_folder " + one.string()},
      // Several files: a click shows them all in their folder.
      {1, "", "show_in_folder " + a.string() + " " + b.string()},
      {1, "Open Folder", "show_in_folder " + a.string() + " " + b.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.note) + " '" + c.action + "'");
    fake::clear_calls();
    ASSERT_TRUE(fake::choose_notification_action(c.note, c.action));
    EXPECT_EQ(fake::calls(), std::vector<std::string>{c.call});
  }
}
