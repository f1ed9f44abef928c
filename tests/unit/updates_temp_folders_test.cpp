// The sweep at start of the download folders earlier runs left: only this
// user's own folders of that name, a day old, go; nothing is followed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "unit/support/signing.hpp"
#include "updates/temp_folders.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace rolodeck::updates;

TEST(TempFolders, TheSweepTakesOnlyThisUsersOwnFoldersADayOld) {
  signing::TempDir root;
  signing::TempDir elsewhere;
  const auto now = fs::file_time_type::clock::now();
  auto folder = [&](const std::string& name, fs::file_time_type::duration age) {
    fs::path p = root.path / name;
    fs::create_directories(p);
    std::ofstream(p / "download") << "partial";
    fs::last_write_time(p, now - age);
    return p;
  };
  const fs::path old_one = folder("rolodeck-update-aaaaaa", 25h);
  const fs::path older = folder("rolodeck-update-bbbbbb", 24h * 30);
  const fs::path recent = folder("rolodeck-update-cccccc", 23h);
  const fs::path other_name = folder("rolodeck-install-dddddd", 48h);
  // A link of that name to an old folder elsewhere: neither it nor its target goes.
  fs::path target = elsewhere.path / "keep";
  fs::create_directories(target);
  std::ofstream(target / "file") << "mine";
  fs::last_write_time(target, now - 48h);
  fs::create_symlink(target, root.path / "rolodeck-update-link00");
  std::ofstream(root.path / "rolodeck-update-file00") << "a file, not a folder";
  fs::path foreign;
  if (::geteuid() == 0) {  // another user's folder in a shared /tmp
    foreign = folder("rolodeck-update-eeeeee", 48h);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }

  EXPECT_EQ(remove_stale_update_folders(root.path, now), 2);
  EXPECT_FALSE(fs::exists(old_one));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(recent / "download"));
  EXPECT_TRUE(fs::exists(other_name / "download"));
  EXPECT_TRUE(fs::is_symlink(root.path / "rolodeck-update-link00"));
  EXPECT_TRUE(fs::exists(target / "file"));
  EXPECT_TRUE(fs::is_regular_file(root.path / "rolodeck-update-file00"));
  if (!foreign.empty()) {
    EXPECT_TRUE(fs::exists(foreign / "download"));
  }
  EXPECT_EQ(remove_stale_update_folders(root.path / "missing", now), 0);
}

// Last in this file: once the program is ending, no folder is made again.
TEST(TempFolders, TheEndOfTheProgramTakesTheFoldersStillBeingFilled) {
  signing::TempDir root;
  auto filling = make_update_folder(root.path);
  auto handed = make_update_folder(root.path);
  ASSERT_TRUE(filling && handed);
  std::ofstream(*filling / "download") << "partial";
  release_folder(*handed);  // the installer's now
  remove_folders_in_progress();
  EXPECT_FALSE(fs::exists(*filling));
  EXPECT_TRUE(fs::exists(*handed));
  auto late = make_update_folder(root.path);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "mkdtemp: the program is ending");
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path), {}), 1);
}
