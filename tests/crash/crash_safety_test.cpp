// Sudden death while saving: the save loop (save_loop.cpp) is killed with
// SIGKILL at random moments, 1,000 times, and after each kill settings.json and
// cookies.json must read back and hold exactly the last saved generation or
// the one being saved then: never a mix, never a cut or empty file.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/crash/generations.hpp"

namespace fs = std::filesystem;
using rolodeck::cookies::serialize_stored_cookies;
using rolodeck::settings::settings_text;

namespace {

constexpr int kills = 1000;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Loop {
  pid_t pid = -1;
  int out = -1;  // the loop's standard output
};

Loop start_loop(const fs::path& dir, std::uint64_t first) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  std::string gen = std::to_string(first);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::execl(CRASH_SAVE_LOOP, CRASH_SAVE_LOOP, dir.c_str(), gen.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// Everything the loop wrote before it died.
std::string drain(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// One file's state across kills: the generation it holds, and which one the
// loop may be saving into it.
struct Tracked {
  char tag;
  std::uint64_t held = 0;
};

// The generations the file may hold after the kill: the last one the loop
// reported complete (or, with none, what the file held before), and the next.
std::pair<std::uint64_t, std::uint64_t> allowed(const Tracked& t, const std::string& reports, std::uint64_t first) {
  std::optional<std::uint64_t> last;
  std::istringstream lines(reports);
  char tag;
  std::uint64_t gen;
  while (lines >> tag >> gen)
    if (tag == t.tag) last = gen;
  return last ? std::pair{*last, *last + 1} : std::pair{t.held, first};
}

}  // namespace

TEST(CrashSafety, SavesSurviveAThousandKills) {
  char pattern[] = "/tmp/rolodeck-crash-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;

  // Generation 0, saved in this process.
  ASSERT_TRUE(rolodeck::settings::save_settings(dir / "settings.json", crash::settings_for(0)));
  ASSERT_TRUE(rolodeck::cookies::write_stored_cookies(dir / "cookies.json", crash::cookies_for(0)));

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // Up to 40 ms after the start: the loop's start-up, then a few dozen saves.
  std::uniform_int_distribution<int> delay_us(0, 40000);
  Tracked settings{'s'}, cookies{'c'};
  std::uint64_t next = 1;
  int held_new = 0, before_first_save = 0;
  const auto started = std::chrono::steady_clock::now();

  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill) + ", seed " + std::to_string(seed));
    Loop loop = start_loop(dir, next);
    ASSERT_GT(loop.pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));  // the random moment of death
    ASSERT_EQ(::kill(loop.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(loop.pid, &status, 0), loop.pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the loop ended by itself (status " << status << ")";
    const std::string reports = drain(loop.out);
    if (reports.empty()) ++before_first_save;

    for (Tracked* t : {&settings, &cookies}) {
      const bool is_settings = t->tag == 's';
      const fs::path file = dir / (is_settings ? "settings.json" : "cookies.json");
      const std::string text = read_file(file);
      ASSERT_FALSE(text.empty()) << file;
      // It reads back with the program's own reader...
      if (is_settings)
        ASSERT_TRUE(rolodeck::settings::parse_settings(text)) << text;
      else
        ASSERT_TRUE(rolodeck::cookies::parse_stored_cookies(text)) << text;
      // ...and is byte for byte one of the two generations it may hold.
      auto [old_gen, new_gen] = allowed(*t, reports, next);
      auto expected = [&](std::uint64_t gen) {
        return is_settings ? *settings_text(crash::settings_for(gen)) : *serialize_stored_cookies(crash::cookies_for(gen));
      };
      if (text == expected(new_gen)) {
        t->held = new_gen;
        ++held_new;
      } else {
        ASSERT_EQ(text, expected(old_gen)) << file << " holds neither generation " << old_gen << " nor " << new_gen;
        t->held = old_gen;
      }
    }
    next = std::max(settings.held, cookies.held) + 1;
    std::istringstream lines(reports);
    char tag;
    std::uint64_t gen;
    while (lines >> tag >> gen) next = std::max(next, gen + 1);
  }

  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename() != "settings.json" && entry.path().filename() != "cookies.json")
        names.push_back(entry.path().filename().string());
    return names;
  };
  const std::size_t left_by_kills = leftovers().size();
  std::printf("[crash] %d kills in %.1f s, %llu generations saved, a file held the in-flight generation %d times, "
              "%d kills before the first save, %zu temporary files of killed saves\n",
              kills, seconds, static_cast<unsigned long long>(next - 1), held_new, before_first_save, left_by_kills);

  // The next saves clear what killed saves left (each cookie copy holds the
  // sign-in), but not a file of a process that is still alive (pid 1 always is).
  const std::vector<std::string> live = {".settings.json.1.99.tmp", "cookies.tmp.1"};
  for (const auto& name : live) std::ofstream(dir / name) << "mid-save";
  ASSERT_TRUE(rolodeck::settings::save_settings(dir / "settings.json", crash::settings_for(next)));
  ASSERT_TRUE(rolodeck::cookies::write_stored_cookies(dir / "cookies.json", crash::cookies_for(next)));
  auto remaining = leftovers();
  std::sort(remaining.begin(), remaining.end());
  EXPECT_EQ(remaining, (std::vector<std::string>{live[0], live[1]}));
  std::error_code ec;
  fs::remove_all(dir, ec);
}
