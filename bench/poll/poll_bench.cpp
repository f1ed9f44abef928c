// One poll of the signed-in session: list the web view's cookies, read
// cookies.json, fingerprint, find nothing changed. Prints CPU time per poll.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "shell/fake/fake.hpp"
#include "webhost/cookies/cookie_store.hpp"
#include "webhost/cookies/session.hpp"

namespace fs = std::filesystem;
using namespace rolodeck;

namespace {

// Counts CPU time of the whole process, all threads together, so time spent asleep or waiting adds
// nothing to the result.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<shell::LiveCookie> jar(int n) {
  std::vector<shell::LiveCookie> out;
  for (int i = 0; i < n; ++i) {
    shell::LiveCookie c;
    c.name = i == 0 ? "X-APPLE-WEBAUTH-TOKEN" : "cookie-" + std::to_string(i);
    c.value = std::string(120, static_cast<char>('a' + i % 26));
    c.domain = i % 3 == 0 ? ".icloud.com" : (i % 3 == 1 ? "www.icloud.com" : ".apple.com");
    c.path = "/";
    c.expires = 1900000000 + i;
    c.secure = true;
    c.http_only = i % 2 == 0;
    c.same_site = shell::SameSite::Lax;
    out.push_back(std::move(c));
  }
  return out;
}

double measure(int n, int polls) {
  shell::fake::reset();
  auto app = shell::fake::make_app();
  shell::WindowConfig cfg;
  cfg.label = "main";
  auto window = shell::create_window(app, cfg);
  auto view = shell::webview(app, *window);
  shell::fake::set_cookies(jar(n));
  // Each save answers on the (fake) main loop: run it until it has.
  auto save = [&] {
    // Stays empty until the callback runs, which tells "no answer yet" from an answer that is an
    // error.
    std::optional<std::expected<void, std::string>> answer;
    cookies::save_cookies(app, view, [&](std::expected<void, std::string> st) { answer = std::move(st); });
    shell::fake::pump_until([&] { return answer.has_value(); });
    return answer.value_or(std::unexpected(std::string("no answer")));
  };
  if (auto st = save(); !st) {  // first save writes the file
    std::fprintf(stderr, "save: %s\n", st.error().c_str());
    std::exit(1);
  }
  // The clock starts after the first save, which keeps the file's first write out of the average.
  double start = cpu_seconds();
  for (int i = 0; i < polls; ++i) (void)save();
  return (cpu_seconds() - start) / polls;
}

}  // namespace

int main() {
  auto dir = fs::temp_directory_path() / ("rolodeck-bench-poll-" + std::to_string(::getpid()));
  // Must come before the first measure(), so that the saves find this run's own folder, kept apart
  // by process id.
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  for (int n : {20, 500}) {
    // The larger jar gets fewer rounds: 20 cookies are polled 1000 times, 500 cookies 200 times.
    double per_poll = measure(n, n > 100 ? 200 : 1000);
    std::printf("poll with %3d cookies: %.3f ms CPU   (target < 2 ms with 500)\n", n, per_poll * 1e3);
  }
  fs::remove_all(dir);
}
