// The contract cases over the in-memory backend. It has no web engine: this
// driver plays the engine's part where a case needs one (page loads, a
// download written once the program has answered), always from what the
// backend recorded, so a fault of the backend shows as it would in GTK.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <stdexcept>

#include "driver.hpp"
#include "shell/fake/fake.hpp"

namespace contract {
namespace {

namespace fake = shell::fake;
namespace fs = std::filesystem;

std::string label_of(shell::Window w) { return shell::label(fake::app(), w); }

// The engine's side of the downloads started by page_downloads: each
// answer the backend recorded is acted on as the web view acts on it (a
// place: the file written there, then its finish told; none: nothing).
struct Downloads {
  std::map<std::string, std::pair<std::string, std::string>> started;  // url -> (window label, body)
  std::size_t answers_seen = 0;
};
Downloads& downloads() {
  static Downloads d;
  return d;
}

void act_on_answers() {
  auto answers = fake::download_decisions();
  auto& d = downloads();
  for (; d.answers_seen < answers.size(); ++d.answers_seen) {
    const auto& [url, place] = answers[d.answers_seen];
    auto it = d.started.find(url);
    if (it == d.started.end() || !place) continue;
    std::ofstream(*place, std::ios::binary) << it->second.second;
    fake::fire_download_finished(it->second.first, {url, *place, true});
  }
}

std::vector<fs::path>& scratch_folders() {
  static std::vector<fs::path> folders;
  return folders;
}

// The folders the cases wrote in go with the test program's end.
struct Cleanup : testing::Environment {
  void TearDown() override {
    std::error_code ec;
    for (const auto& f : scratch_folders()) fs::remove_all(f, ec);
  }
};
const auto* cleanup = testing::AddGlobalTestEnvironment(new Cleanup);

// The engine's page-load events of a page the window has taken.
void fire_loaded(const std::string& label, const std::string& url) {
  for (auto event : {shell::PageLoadEvent::Started, shell::PageLoadEvent::Committed, shell::PageLoadEvent::Finished})
    fake::fire_page_load(label, url, event);
}

}  // namespace

shell::App start() {
  fake::reset();
  downloads() = {};
  return fake::make_app();
}

shell::WindowConfig base_config(const std::string& label) {
  shell::WindowConfig config;
  config.label = label;
  config.title = "Rolodeck";
  config.web_view.url = "index.html";
  return config;
}

shell::Window open_window(shell::WindowConfig config) {
  auto label = config.label;
  auto w = shell::create_window(fake::app(), std::move(config));
  if (!w) throw std::runtime_error("create_window: " + w.error());
  fire_loaded(label, fake::window(label)->url);
  return *w;
}

bool load_page(shell::Window window, const std::string& url) {
  auto app = fake::app();
  if (!shell::navigate(app, shell::webview(app, window), url)) return false;
  auto label = label_of(window);
  if (fake::window(label)->url != url) return false;  // the web view did not take it
  fire_loaded(label, url);
  return wait_until([] { return true; });
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return fake::pump_until(
      [&] {
        act_on_answers();
        return done();
      },
      timeout);
}

std::string page_url(shell::Window window) { return fake::window(label_of(window))->url; }

void page_navigates(shell::Window window, const std::string& url) {
  fake::fire_top_level_navigation(label_of(window), url, false);
}

std::optional<std::string> notice_heading(shell::Window window) {
  auto rec = fake::window(label_of(window));
  if (!rec || !rec->notice) return std::nullopt;
  return rec->notice->heading;
}

bool press_notice_button(shell::Window window, int button) { return fake::choose_notice(label_of(window), button); }

DownloadSource download_source() {
  return {"https://www.icloud.com/files/report.pdf", "report.pdf", "%PDF-1.4\n% a report\n%%EOF\n"};
}

void page_downloads(shell::Window window, const DownloadSource& source) {
  auto label = label_of(window);
  downloads().started[source.url] = {label, source.body};
  shell::DownloadRequest request{source.url, source.name, 11, false, std::nullopt};
  fake::fire_download_requested(label, request);
  act_on_answers();
}

fs::path scratch_folder() {
  std::string tmpl = (fs::temp_directory_path() / "rolodeck-contract.XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  scratch_folders().push_back(tmpl);
  return tmpl;
}

void close_window(shell::Window window) { EXPECT_TRUE(shell::destroy(fake::app(), window)); }

}  // namespace contract
