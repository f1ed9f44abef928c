// The program's own data files (settings, saved sign-in, update record)
// against what else can stand in their place: only a small regular file, or
// a link to one, is read; anything else counts as no file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "settings/settings.hpp"
#include "updates/attempt.hpp"
#include "webhost/cookies/cookie_store.hpp"

namespace fs = std::filesystem;
using namespace rolodeck;

namespace {

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "data-files-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::size_t count(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// One of the files and how to tell whether its content was taken.
struct Loader {
  const char* file;
  const char* area;  // its log lines' area
  std::string good_text;
  std::function<std::string(const fs::path& dir)> load;  // "taken", "none", or the error
};

const std::vector<Loader> loaders = {
    {"cookies.json", "[cookies]",
     R"([{"url":"https://icloud.com/","name":"X-APPLE-WEBAUTH-TOKEN","value":"t","domain":".icloud.com",)"
     R"("path":"/","secure":true,"httpOnly":true,"expirationDate":4102444800,"sameSite":"lax"}])",
     [](const fs::path& dir) { return cookies::load_stored_cookies(dir / "cookies.json") ? "taken" : "none"; }},
    {"settings.json", "[settings]", R"({"opacity": 0.5, "alwaysOnTop": false, "startMinimised": false})",
     [](const fs::path& dir) -> std::string {
       auto s = settings::load_settings(dir / "settings.json", {{"opacity", 1.0}});
       if (!s) return s.error();
       return s->opacity == 0.5 ? "taken" : "none";
     }},
    {"update-attempt.json", "[updater]", R"({"version":"2.0.7","from":"2.0.6","at":1})",
     [](const fs::path& dir) { return updates::load_attempt(dir) ? "taken" : "none"; }},
};

}  // namespace

TEST(DataFiles, OnlyASmallRegularFileIsRead) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file, const Loader& loader)> plant;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const fs::path& file, const Loader&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
      {"a link to /dev/zero", [](const fs::path& file, const Loader&) { fs::create_symlink("/dev/zero", file); },
       false},
      {"a file over 1 MiB",
       [](const fs::path& file, const Loader& loader) { write(file, loader.good_text + std::string(1 << 20, ' ')); },
       false},
      {"a link to a regular file",
       [](const fs::path& file, const Loader& loader) {
         write(file.parent_path() / "elsewhere" / file.filename(), loader.good_text);
         fs::create_symlink(fs::path("elsewhere") / file.filename(), file);
       },
       true},
  };
  for (const auto& loader : loaders) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(loader.file) + " as " + c.what);
      TempFolder dir;
      const fs::path file = dir.path / loader.file;
      c.plant(file, loader);
      testing::internal::CaptureStderr();
      auto loading = std::async(std::launch::async, [&] { return loader.load(dir.path); });
      bool ended = loading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      if (!ended) {
        // A reader waiting in open() for a writer: give it one, so it ends.
        int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
      std::string outcome = loading.get();
      auto log = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(ended) << "the read hung";
      EXPECT_EQ(outcome, c.taken ? "taken" : "none");
      EXPECT_EQ(count(log, loader.area), c.taken ? 0u : 1u) << log;
    }
  }
  // Whatever was done about the files, the device is still there.
  struct stat st {};
  ASSERT_EQ(::stat("/dev/zero", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(DataFiles, SettingsInPlaceOfAFifoOrBehindALinkToOneAreWrittenAsANewFile) {
  // Taken as no file, the settings start fresh: the new file takes the place
  // of what stood there, and never that of what a link points to.
  for (bool behind_link : {false, true}) {
    SCOPED_TRACE(behind_link ? "a link to a FIFO" : "a FIFO");
    TempFolder dir;
    const fs::path file = dir.path / "settings.json";
    const fs::path fifo = behind_link ? dir.path / "pipe" : file;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    if (behind_link) fs::create_symlink("pipe", file);
    testing::internal::CaptureStderr();
    auto loading = std::async(std::launch::async, [&] { return settings::load_settings(file, {{"opacity", 1.0}}); });
    bool ended = loading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    auto s = loading.get();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ended) << "the read hung";
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->opacity, 1.0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << "no new settings file in its place";
    if (behind_link) {
      EXPECT_TRUE(fs::is_fifo(fifo)) << "the link's target was replaced";
    }
  }
}
