// The port's promises that the program leans on, checked the same way on
// every backend: this file is compiled once against the in-memory backend
// (contract_fake, with the unit tests) and once against GTK with a real
// WebKitGTK web view (contract_gtk). What a case needs of the backend beyond
// the port is in driver.hpp.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <fstream>
#include <iterator>

#include "driver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Every cookie of the web view's store, as the program lists them: the
// answer comes on the main loop, which the wait runs.
shell::Result<std::vector<shell::LiveCookie>> listed_cookies(shell::App app, shell::WebView view) {
  using Listed = shell::Result<std::vector<shell::LiveCookie>>;
  auto out = std::make_shared<std::optional<Listed>>();
  auto st = shell::list_cookies(app, view, [out](Listed r) { out->emplace(std::move(r)); });
  if (!st) return shell::fail(st.error());
  if (!contract::wait_until([&] { return out->has_value(); })) return shell::fail("no answer");
  return std::move(**out);
}

// ---------------------------------------------------------------- a refused top-level load

// Whoever asks for another site in the top document, the page asks or the
// program: the web view refuses it before it loads, keeps its page, and
// tells the program once.
TEST(Contract, TopLevelLoadOfAnotherSiteIsRefusedOnceAndThePageStays) {
  struct Way {
    const char* who;
    void (*ask)(shell::App, shell::Window, const std::string& url);
  };
  const Way ways[] = {
      {"the page", [](shell::App, shell::Window w, const std::string& url) { contract::page_navigates(w, url); }},
      {"the program",
       [](shell::App app, shell::Window w, const std::string& url) {
         auto st = shell::navigate(app, shell::webview(app, w), url);
         EXPECT_TRUE(st) << st.error();
       }},
  };
  const std::string elsewhere = "https://www.example.org/elsewhere";
  for (const auto& way : ways) {
    SCOPED_TRACE(way.who);
    auto app = contract::start();
    std::vector<shell::NavigationAction> refused;
    auto config = contract::base_config("sites");
    config.web_view.top_level_sites = {{"www.icloud.com", false}};
    config.events.on_top_level_refused = [&refused](const shell::NavigationAction& a) { refused.push_back(a); };
    auto w = contract::open_window(config);
    auto before = contract::page_url(w);

    way.ask(app, w, elsewhere);
    ASSERT_TRUE(contract::wait_until([&] { return !refused.empty(); })) << "no refusal told";
    EXPECT_EQ(refused.front().url, elsewhere);
    EXPECT_EQ(contract::page_url(w), before);
    // A page the sites allow loads after it: by then a second word of the
    // same refusal would have come.
    EXPECT_TRUE(contract::load_page(w, "index.html"));
    EXPECT_EQ(refused.size(), 1u);
    contract::close_window(w);
  }
}

// ---------------------------------------------------------------- a notice replaced

TEST(Contract, SecondNoticeReplacesTheFirstAndOnlyItsChoiceIsTold) {
  auto app = contract::start();
  auto w = contract::open_window(contract::base_config("notice"));
  std::vector<int> first, second;
  ASSERT_TRUE(shell::show_notice(app, w, {"Contacts stopped working", "First", "Try Again", "Restart"},
                                 [&first](int b) { first.push_back(b); }));
  ASSERT_TRUE(shell::show_notice(app, w, {"The page is not responding", "Second", "Wait", "Reload"},
                                 [&second](int b) { second.push_back(b); }));
  EXPECT_EQ(contract::notice_heading(w), "The page is not responding");

  ASSERT_TRUE(contract::press_notice_button(w, 1));
  ASSERT_TRUE(contract::wait_until([&] { return !second.empty(); })) << "the second notice's choice was not told";
  EXPECT_EQ(second, std::vector<int>{1});
  EXPECT_TRUE(first.empty()) << "the replaced notice was told a choice";
  EXPECT_FALSE(contract::notice_heading(w)) << "the notice stayed after the press";
  EXPECT_FALSE(contract::press_notice_button(w, 0)) << "a notice is still there to press";
  contract::close_window(w);
}

// ---------------------------------------------------------------- cookies written

TEST(Contract, TwoCookiesWrittenAreAnsweredOnceAndThenListed) {
  auto app = contract::start();
  auto w = contract::open_window(contract::base_config("cookies"));
  auto view = shell::webview(app, w);
  double expires = static_cast<double>(std::time(nullptr) + 3600);
  std::vector<shell::CookieDraft> drafts = {
      {"X-APPLE-WEBAUTH-USER", "user-1", ".icloud.com", "/", expires, true, true, shell::SameSite::None},
      {"X-APPLE-WEBAUTH-TOKEN", "token-2", ".icloud.com", "/", expires, true, true, shell::SameSite::Lax},
  };
  int answers = 0;
  shell::Result<std::vector<shell::CookieWriteResult>> results = shell::fail("no answer");
  ASSERT_TRUE(shell::write_cookies(app, view, drafts, [&](auto r) {
    ++answers;
    results = std::move(r);
  }));
  ASSERT_TRUE(contract::wait_until([&] { return answers > 0; })) << "write_cookies never answered";
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 2u);
  for (const auto& r : *results) EXPECT_TRUE(r) << r.error().message;

  auto jar = listed_cookies(app, view);
  ASSERT_TRUE(jar) << jar.error();
  for (const auto& d : drafts) {
    auto it = std::find_if(jar->begin(), jar->end(), [&](const auto& c) { return c.name == d.name; });
    ASSERT_NE(it, jar->end()) << d.name << " is not listed";
    EXPECT_EQ(it->value, d.value);
  }
  EXPECT_EQ(answers, 1) << "write_cookies answered more than once";
  contract::close_window(w);
}

// ---------------------------------------------------------------- a download answered once

// The program's answer to a download request is taken once: a second
// answer, another place or a refusal, changes nothing, on every backend.
TEST(Contract, DownloadIsAnsweredOnceAndASecondAnswerIsIgnored) {
  struct Second {
    const char* what;
    bool elsewhere;  // another place; false: a refusal
  };
  for (const Second second : {Second{"another place", true}, Second{"a refusal", false}}) {
    SCOPED_TRACE(second.what);
    contract::start();
    auto folder = contract::scratch_folder();
    auto source = contract::download_source();
    auto first_place = folder / source.name;
    auto other_place = folder / ("other-" + source.name);
    int requests = 0;
    std::vector<shell::DownloadFinished> finished;
    auto config = contract::base_config("downloads");
    config.events.on_download_requested = [&](const shell::DownloadRequest&, shell::DownloadDecision decide) {
      ++requests;
      decide(first_place);
      decide(second.elsewhere ? std::optional<fs::path>(other_place) : std::nullopt);
    };
    config.events.on_download_finished = [&finished](const shell::DownloadFinished& f) { finished.push_back(f); };
    auto w = contract::open_window(config);

    contract::page_downloads(w, source);
    ASSERT_TRUE(contract::wait_until([&] { return !finished.empty(); })) << "the download never finished";
    // A page the window loads after it: by then a second finish would have come.
    EXPECT_TRUE(contract::load_page(w, "index.html"));
    EXPECT_EQ(requests, 1);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].success) << finished[0].error;
    EXPECT_EQ(finished[0].path, first_place);
    EXPECT_EQ(read_file(first_place), source.body);
    // Nothing else is left beside it: no second file, no folder the web view wrote in.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{source.name});
    contract::close_window(w);
  }
}

}  // namespace
