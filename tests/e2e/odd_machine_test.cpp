// Machines that misbehave in ordinary ways: a data folder that is read-only
// or full, no session bus. The program keeps its promises there: nothing of
// another site in the window, a sign-out that sticks, a window that opens.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "fixture.hpp"

namespace e2e {
namespace {

using namespace page;

// A folder mounted read-only over itself for the rest of the test: root
// writes through permissions, not through a read-only mount.
class ReadOnly {
 public:
  explicit ReadOnly(fs::path dir) : dir_(std::move(dir)) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      error_ = std::string("bind: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    if (::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      error_ = std::string("remount: ") + std::strerror(errno);
  }
  ~ReadOnly() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  ReadOnly(const ReadOnly&) = delete;
  ReadOnly& operator=(const ReadOnly&) = delete;
  const std::string& error() const { return error_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string error_;
};

constexpr const char* kSettings = "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false\n}";

void seed_settings(const Session& s) {
  fs::create_directories(s.app_data());
  fs::permissions(s.app_data(), fs::perms::owner_all);
  std::ofstream(s.app_data() / "settings.json") << kSettings;
}

// A page's script sends the top document to another site with no click: no
// request leaves for that site and the contacts page stays, whether the
// engine's rule could be compiled elsewhere (only the data folder read-only)
// or nowhere at all (the cache and runtime folders read-only too).
TEST_F(E2E, NavigationLimitHoldsWhereTheRuleCannotBeCompiled) {
  struct Case {
    const char* name;
    bool everywhere;
  };
  // Nowhere first: the other case leaves a compiled list in the cache.
  for (const Case c : {Case{"every folder read-only", true}, Case{"data folder read-only", false}}) {
    SCOPED_TRACE(c.name);
    seed_settings(s);
    fs::create_directories(s.app_data() / "webview");
    std::vector<std::unique_ptr<ReadOnly>> mounts;
    mounts.push_back(std::make_unique<ReadOnly>(s.app_data()));
    if (c.everywhere) {
      mounts.push_back(std::make_unique<ReadOnly>(s.cache_home));
      mounts.push_back(std::make_unique<ReadOnly>(s.runtime));
    }
    for (const auto& m : mounts) ASSERT_EQ(m->error(), "");

    double started = wall_time();
    XWindow w = start_and_show();
    ASSERT_FALSE(w.id.empty());
    ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));
    ASSERT_TRUE(click_page(w, kGoWander));
    ASSERT_TRUE(wait_request(s, [&](const Request& r) { return r.time >= started && r.path == "/wander-tried"; }, 15s))
        << "the page's script did not run";
    EXPECT_FALSE(wait_request(s, [&](const Request& r) { return r.time >= started && r.host == "www.example.org"; }, 3s))
        << "a request reached the other site\n" << app_log(s);
    auto screen = capture();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(near_colour(screen->at(w.x + 700, w.y + 700), kContactsBackground)) << "the window left the contacts page";
    // Which of the two kept the site out.
    EXPECT_EQ(app_log(s).find("refused at each navigation") != std::string::npos, c.everywhere) << app_log(s);
    ASSERT_TRUE(quit_from_tray_menu(s));
    if (!c.everywhere) {
      // Compiled where the next start finds it.
      bool kept = false;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(s.cache_home / kIdentifier / "content-rules", ec))
        kept = kept || e.path().filename().string().find("top-level-sites-") != std::string::npos;
      EXPECT_TRUE(kept) << "no compiled rule list in the cache folder";
    }
  }
}

}  // namespace
}  // namespace e2e
