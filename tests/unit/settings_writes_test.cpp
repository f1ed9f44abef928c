// settings.json on a slow disk: the main thread never waits for its write,
// a burst of changes is one write, and whatever was changed is on disk when
// the program ends.
//
// The disk is made slow where it is slow in life, in fsync: this program's
// fsync stands in front of the C library's, notes which thread asks for which
// file, and, while the gate is closed, holds a thread other than the main one
// until the test opens it (the main thread is never held, so a write on it is
// seen and reported instead of hanging the test).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/runner.hpp"
#include "shell/fake/fake.hpp"
#include "settings/settings.hpp"
#include "tray/tray_shell.hpp"
#include "tray/window_state.hpp"
#include "unit/support/temp_data_home.hpp"

namespace fake = shell::fake;
using namespace rolodeck;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

struct FsyncCall {
  std::thread::id thread;
  std::string path;
};

struct Disk {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<FsyncCall> calls;
  std::thread::id main_thread;
  bool gate_closed = false;
  int held = 0;  // threads waiting at the gate now
};

Disk& disk() {
  static Disk d;
  return d;
}

// The settings file's own fsyncs (its temporary file's), not its folder's.
std::vector<FsyncCall> settings_fsyncs() {
  std::lock_guard lock(disk().mutex);
  std::vector<FsyncCall> out;
  for (const auto& c : disk().calls)
    if (c.path.find("settings.json") != std::string::npos) out.push_back(c);
  return out;
}

void clear_fsyncs() {
  std::lock_guard lock(disk().mutex);
  disk().calls.clear();
}

void close_gate() {
  std::lock_guard lock(disk().mutex);
  disk().gate_closed = true;
}

void open_gate() {
  {
    std::lock_guard lock(disk().mutex);
    disk().gate_closed = false;
  }
  disk().cv.notify_all();
}

bool wait_for_held_write(std::chrono::milliseconds bound) {
  std::unique_lock lock(disk().mutex);
  return disk().cv.wait_for(lock, bound, [] { return disk().held > 0; });
}

}  // namespace

extern "C" int fsync(int fd) {
  using Real = int (*)(int);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fsync"));
  char target[4096] = {};
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  {
    std::unique_lock lock(disk().mutex);
    auto& d = disk();
    d.calls.push_back({std::this_thread::get_id(), n > 0 ? std::string(target, n) : std::string()});
    if (d.gate_closed && std::this_thread::get_id() != d.main_thread) {
      ++d.held;
      d.cv.notify_all();
      d.cv.wait_for(lock, 20s, [&] { return !d.gate_closed; });  // bounded: a forgotten gate fails, not hangs
      --d.held;
    }
  }
  return real(fd);
}

namespace {

struct SettingsWrites : testing::Test {
  TempDataHome home{"settings-writes-test"};
  std::filesystem::path settings = home.dir / "app.rolodeck.Rolodeck" / "settings.json";

  void SetUp() override {
    fake::reset();
    {
      std::lock_guard lock(disk().mutex);
      disk().main_thread = std::this_thread::get_id();
    }
    auto ctx = app::build_context({});
    ASSERT_TRUE(ctx);
    ASSERT_EQ(app::run({"Rolodeck", "https://www.icloud.com/contacts"}, std::move(*ctx)), -1);
    fake::advance(0ms);  // the start shows the window on the loop's next turn
    ASSERT_TRUE(fake::window("main")->visible);
  }

  void TearDown() override {
    open_gate();
    if (auto state = shell::state<settings::SettingsState>(fake::app())) (void)settings::flush_settings(*state);
    fake::reset();
  }

  std::string file_text() const {
    std::ifstream in(settings, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The record as the program holds it, in the file's exact text.
  static std::string record_text() {
    auto state = shell::state<settings::SettingsState>(fake::app());
    std::lock_guard lock(state->settings_mutex);
    return settings::settings_text(state->settings).value_or("");
  }
};

TEST_F(SettingsWrites, HidingAndZoomingWriteOffTheMainThreadAndAWheelSpinIsOneWrite) {
  auto state = shell::state<settings::SettingsState>(fake::app());
  ASSERT_TRUE(state);
  clear_fsyncs();
  close_gate();

  // Closing the window hides it and keeps its place in settings.json.
  fake::fire_tray_host("main-tray", true);  // a panel shows the icon
  EXPECT_TRUE(fake::fire_close_request("main"));
  fake::pump();
  ASSERT_FALSE(fake::window("main")->visible);
  for (const auto& c : settings_fsyncs())
    ASSERT_NE(c.thread, std::this_thread::get_id()) << "settings.json was written on the main thread: " << c.path;
  ASSERT_TRUE(wait_for_held_write(10s)) << "hiding the window wrote nothing";

  // The write is stuck on the disk; the settings stay free for everyone else.
  {
    std::unique_lock lock(state->settings_mutex, std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock()) << "the settings lock is held across the write";
  }
  std::size_t before_spin = settings_fsyncs().size();

  // A wheel spin of ten notches while the disk is slow.
  for (int i = 0; i < 10; ++i) fake::fire_shortcut("main", shell::Shortcut::ZoomIn);
  EXPECT_DOUBLE_EQ(fake::window("main")->zoom, 3.0);
  for (const auto& c : settings_fsyncs()) ASSERT_NE(c.thread, std::this_thread::get_id()) << c.path;

  open_gate();
  ASSERT_TRUE(settings::flush_settings(*state));
  EXPECT_EQ(settings_fsyncs().size(), before_spin + 1) << "the spin's steps were not one write";
  EXPECT_EQ(file_text(), record_text()) << "the file does not hold the last change";
  auto saved = json::parse(file_text());
  EXPECT_DOUBLE_EQ(saved["zoom"].get<double>(), 3.0);
  EXPECT_TRUE(saved.contains("windowState"));
}

// A change made right before the end is on disk when the program ends, by
// the tray's Quit and by an exit request (a signal, the session ending), with
// a slow disk too. The file is read the moment the end is reported, before
// anything else could still write it.
TEST_F(SettingsWrites, AChangeRightBeforeTheEndIsOnDisk) {
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"Quit", [] { fake::fire_menu("main-tray", "quit"); }},
      {"exit request", [] { EXPECT_FALSE(fake::fire_exit_request(0)) << "the first request saves first"; }},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) {
      std::filesystem::remove(settings);
      SetUp();
    }
    first = false;
    close_gate();
    fake::fire_menu("main-tray", "start-minimised");
    c.end();
    std::thread opener([] {
      if (wait_for_held_write(10s)) open_gate();
    });
    bool ended = fake::pump_until([] { return fake::exit_code().has_value(); }, 15s);
    std::string text = file_text();
    opener.join();
    ASSERT_TRUE(ended) << "the program did not end";
    EXPECT_EQ(*fake::exit_code(), 0);
    EXPECT_TRUE(json::parse(text)["startMinimised"].get<bool>()) << text;
    EXPECT_EQ(text, record_text());
    open_gate();
  }
}

}  // namespace
