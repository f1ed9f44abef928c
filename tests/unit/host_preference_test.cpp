/*
 * Checks how a host name is reduced to one of two web hosts, how that choice is kept under
 * "icloudHost" in the settings, and how it decides the address the program starts with. A change
 * goes into the settings in memory first and a writer saves it afterwards, so the tests flush the
 * writer before they look at the file. Memory and file are checked apart: deleting the file leaves
 * the value in memory, and a call that finds nothing to change must not bring the file back.
 */
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "shell/fake/fake.hpp"
#include "unit/support/temp_data_home.hpp"
#include "tray/tray_shell.hpp"
#include "webhost/cookies/cookie_store.hpp"
#include "webhost/host_preference.hpp"

namespace fs = std::filesystem;
namespace fake = shell::fake;
using namespace rolodeck;
using webhost::canonical_web_host;

namespace {

constexpr const char* global = "www.icloud.com";
constexpr const char* mainland = "www.icloud.com.cn";

TEST(CanonicalWebHost, MapsOnlyTheTwoHostsAndTheirDomains) {
  // Case and leading dots are ignored, but the rest has to match in full: "..icloud.com" becomes
  // the global host, while a trailing dot, another subdomain or a longer name such as
  // "xicloud.com" gives nothing. "..." has no name left after its dots.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"www.icloud.com", global},
      {"WWW.iCloud.COM", global},
      {"icloud.com", global},
      {"..icloud.com", global},
      {"www.icloud.com.cn", mainland},
      {"ICLOUD.COM.CN", mainland},
      {".www.icloud.com.cn", mainland},
      {"beta.icloud.com", std::nullopt},
      {"www.icloud.com.", std::nullopt},
      {"xicloud.com", std::nullopt},
      {"idmsa.apple.com", std::nullopt},
      {"...", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [host, expected] : cases) EXPECT_EQ(canonical_web_host(host), expected) << host;
}

class HostPreference : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    app = fake::make_app();
    ASSERT_TRUE(tray::set_up_tray_shell(app, {}));
    state = shell::state<settings::SettingsState>(app);
    ASSERT_TRUE(state);
    // Start every test without a file, so that a write shows as the file appearing.
    fs::remove(state->settings_path);
  }

  // Waits for the settings writer, as the program's end does.
  void flush() const { ASSERT_TRUE(settings::flush_settings(*state)); }
  // "icloudHost" in settings.json; null when the file or the key is missing.
  nlohmann::json stored() const {
    // A failed ASSERT inside flush() leaves only flush(), so the reading below goes on and the
    // test is marked as failed.
    flush();
    std::ifstream in(state->settings_path);
    if (!in) return nullptr;
    auto doc = nlohmann::json::parse(in);
    return doc.contains("icloudHost") ? doc["icloudHost"] : nlohmann::json(nullptr);
  }
  bool file_written() const {
    // Without this a write still on its way would pass for no write.
    flush();
    return fs::exists(state->settings_path);
  }
  // Goes round save_host_preference, so it can plant values of any type or spelling and asks for
  // no write.
  void set_in_memory(nlohmann::json value) {
    std::lock_guard lock(state->settings_mutex);
    state->settings.extra["icloudHost"] = std::move(value);
  }
  // Leaves a saved mainland token that is valid for another day (86400 seconds), then checks that
  // the program takes it as a hint for the mainland host.
  void save_mainland_sign_in() {
    auto path = cookies::cookies_file_path(app);
    ASSERT_TRUE(path);
    cookies::StoredCookie c{"https://www.icloud.com.cn/", "X-APPLE-WEBAUTH-TOKEN", "v", ".icloud.com.cn", "/",
                            true, true, cookies::now_seconds() + 86400, "no_restriction"};
    ASSERT_TRUE(cookies::write_stored_cookies(*path, {c}));
    ASSERT_EQ(cookies::mainland_host_hint(app), mainland);
  }

  // Has to stay above root, which refers to its dir. Members are destroyed in reverse order, so it
  // also outlives the application and its settings.
  TempDataHome home{"rolodeck-hostpref"};
  const fs::path& root = home.dir;
  shell::App app;
  std::shared_ptr<settings::SettingsState> state;
};

TEST_F(HostPreference, FollowHostMovesHomeAndSavesCanonicalHost) {
  webhost::HomeUrl home;
  home.url = "https://www.icloud.com/contacts?view=all#top";

  // Only the host is replaced; path, query and fragment stay.
  webhost::follow_host(app, home, "ICLOUD.COM.CN");
  EXPECT_EQ(home.get(), "https://www.icloud.com.cn/contacts?view=all#top");
  EXPECT_EQ(stored(), mainland);

  // Other hosts change nothing.
  fs::remove(state->settings_path);
  for (const char* host : {"beta.icloud.com", "idmsa.apple.com", "example.com"})
    webhost::follow_host(app, home, host);
  EXPECT_EQ(home.get(), "https://www.icloud.com.cn/contacts?view=all#top");
  EXPECT_FALSE(file_written());

  webhost::follow_host(app, home, ".www.icloud.com");
  EXPECT_EQ(home.get(), "https://www.icloud.com/contacts?view=all#top");
  EXPECT_EQ(stored(), global);
}

TEST_F(HostPreference, SaveWritesOnlyOnChange) {
  webhost::save_host_preference(app, "www.icloud.com");
  EXPECT_EQ(stored(), global);
  fs::remove(state->settings_path);
  // The same host in capitals equals the value in memory, so nothing is written although the file
  // is gone.
  webhost::save_host_preference(app, "WWW.ICLOUD.COM");
  EXPECT_FALSE(file_written());

  // A hand-edited value of another type is replaced.
  set_in_memory(42);
  webhost::save_host_preference(app, "icloud.com");
  EXPECT_EQ(stored(), global);
}

TEST_F(HostPreference, ClearRemovesEntryAndWritesOnlyWhenPresent) {
  webhost::save_host_preference(app, mainland);
  webhost::clear_host_preference(app);
  // stored() gives null for a missing file too, so this first proves that the removal was written.
  ASSERT_TRUE(file_written());
  EXPECT_EQ(stored(), nullptr);
  fs::remove(state->settings_path);
  webhost::clear_host_preference(app);
  EXPECT_FALSE(file_written());
}

TEST_F(HostPreference, WriteFailuresAreLoggedAndValueKept) {
  // A regular file where the folder should be: nothing can be written below it.
  std::ofstream(root / "blocker") << "x";
  state->settings_path = root / "blocker" / "settings.json";
  testing::internal::CaptureStderr();
  webhost::save_host_preference(app, mainland);
  // Has to come before the captured text is read, because the failure is logged by the time the
  // writer is done. The flush succeeds even though the write failed.
  flush();
  auto save_log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(save_log.starts_with("[icloud] save host preference: ")) << save_log;
  EXPECT_TRUE(save_log.ends_with("\n"));
  {
    std::lock_guard lock(state->settings_mutex);
    // The choice still holds for the running program, and it gives the clear below an entry to
    // remove.
    EXPECT_EQ(state->settings.extra["icloudHost"], mainland);
  }

  testing::internal::CaptureStderr();
  webhost::clear_host_preference(app);
  flush();
  auto clear_log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(clear_log.starts_with("[icloud] clear host preference: ")) << clear_log;
}

TEST_F(HostPreference, WithoutTrayShellOnlyHomeFollows) {
  // The new application has no settings state, so saving and clearing must do nothing and only the
  // home address can follow the host.
  fake::reset();
  auto bare = fake::make_app();
  webhost::HomeUrl home;
  home.url = "https://www.icloud.com/contacts";
  webhost::save_host_preference(bare, mainland);
  webhost::clear_host_preference(bare);
  webhost::follow_host(bare, home, mainland);
  EXPECT_EQ(home.get(), "https://www.icloud.com.cn/contacts");
  // The fixture still holds the old state, which supplies the path to look at after the reset.
  EXPECT_FALSE(file_written());
}

TEST_F(HostPreference, StartUrlChoice) {
  struct Case {
    const char* what;
    bool mainland_sign_in;
    nlohmann::json preference;  // null: none
    std::string expected_url;
    // True where the choice differs from the stored preference and is saved: "ICLOUD.COM.CN" is
    // rewritten in its canonical form, and a mainland sign-in replaces the global host. Values
    // that name neither host are passed over and left as they are.
    bool written;
  };
  const std::string start = "https://www.icloud.com/contacts";
  const std::vector<Case> cases = {
      {"nothing saved", false, nullptr, start, false},
      {"mainland preference", false, mainland, "https://www.icloud.com.cn/contacts", false},
      {"global preference", false, global, start, false},
      {"preference not canonical", false, "ICLOUD.COM.CN", "https://www.icloud.com.cn/contacts", true},
      {"preference not text", false, 42, start, false},
      {"preference other host", false, "beta.icloud.com", start, false},
      {"mainland sign-in wins", true, global, "https://www.icloud.com.cn/contacts", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The lock ends with this block, because set_in_memory takes the same mutex.
      std::lock_guard lock(state->settings_mutex);
      state->settings.extra.erase("icloudHost");
    }
    if (!c.preference.is_null()) set_in_memory(c.preference);
    // A sign-in saved by an earlier case would otherwise decide this one.
    if (auto path = cookies::cookies_file_path(app)) fs::remove(*path);
    if (c.mainland_sign_in) save_mainland_sign_in();
    // Comes last in the preparation, so a file found afterwards was written by the choice.
    fs::remove(state->settings_path);

    EXPECT_EQ(webhost::choose_start_url(app, start), c.expected_url);
    EXPECT_EQ(file_written(), c.written);
    if (c.written) {
      // Both rows that write end on the mainland host.
      EXPECT_EQ(stored(), mainland);
    }
  }
}

}  // namespace
