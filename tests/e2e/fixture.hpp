// The one fixture of the end-to-end tests: a fresh private desktop per test
// (harness.hpp), torn down afterwards. On a failure it saves a screenshot to
// tests/e2e/out/ and prints the program's output; with E2E_KEEP=1 it also
// keeps the session's files there.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "harness.hpp"

#ifndef E2E_OUT_DIR
#error "E2E_OUT_DIR must name the screenshot folder"
#endif

namespace e2e {

// For what a Wayland session cannot show (a window's place, which only the
// compositor knows) or this compositor does not do: the X11 run still covers it.
#define SKIP_ON_WAYLAND(why)                       \
  do {                                             \
    if (::e2e::on_wayland()) GTEST_SKIP() << (why); \
  } while (false)

class E2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // What an earlier run of this test left in tests/e2e/out/ would mislead.
    std::error_code ec;
    std::string prefix = shot_path("").stem().string();  // "<Suite>.<Test>-"
    for (const auto& entry : fs::directory_iterator(E2E_OUT_DIR, ec))
      if (entry.path().filename().string().starts_with(prefix)) fs::remove_all(entry.path(), ec);
    auto started = start_session(s, options());
    ASSERT_TRUE(started) << started.error();
  }

  void TearDown() override {
    if (HasFailure() && !s.display.empty()) {
      fs::path shot = shot_path("failure");
      screenshot(shot);
      std::printf("screenshot: %s\n", shot.c_str());
      for (int n = 1; n <= s.launches; ++n)
        std::printf("---- rolodeck output (copy %d)\n%s----\n", n, read_file(s.app_log(n)).c_str());
    }
    stop_session(s, true);
    // The sandbox's /tmp goes with it; E2E_KEEP=1 copies the session's files
    // (HOME, logs, request log) next to the screenshots first.
    if (std::getenv("E2E_KEEP") && !s.root.empty()) {
      fs::path kept = shot_path("files");
      kept.replace_extension();
      run({"cp", "-r", s.root.string(), kept.string()});
      std::printf("kept: %s\n", kept.c_str());
    }
    std::error_code ec;
    fs::remove_all(s.root, ec);
  }

  virtual SessionOptions options() const { return {}; }

  // tests/e2e/out/<Suite>.<Test>-<label>.png, with "wayland." in front in a
  // Wayland session: the same suite runs on X11 beside it, at the same time.
  static fs::path shot_path(const std::string& label) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string session = on_wayland() ? "wayland." : "";
    return fs::path(E2E_OUT_DIR) /
           (session + info->test_suite_name() + "." + info->name() + "-" + label + ".png");
  }

  fs::path shot(const std::string& label) { return screenshot(shot_path(label)); }

  // Starts the program and waits for its main window to be on screen.
  XWindow start_and_show(const std::vector<std::string>& args = {}) {
    auto pid = start_app(s, args);
    EXPECT_TRUE(pid) << pid.error();
    auto w = wait_mapped(s, true, 30s);
    EXPECT_TRUE(w) << "no mapped Rolodeck window";
    return w.value_or(XWindow{});
  }

  Session s;
};

}  // namespace e2e
