/*
 * Reduces host names to one of the two web hosts and keeps that choice in the settings and in the
 * home URL. choose_start_url applies it to a start URL, and follow_host later moves both places to
 * the host it is given. The settings and the home URL have separate locks, taken one after the
 * other and never nested.
 */
#include "webhost/host_preference.hpp"

#include "shell/common/text.hpp"

#include <cstdio>
#include <mutex>

#include "config/build_config.hpp"
#include "settings/settings_state.hpp"
#include "webhost/cookies/cookie_store.hpp"
#include "shell/common/url.hpp"
#include "shell/app.hpp"

namespace rolodeck::webhost {
namespace {

constexpr const char* preference_key = "icloudHost";

// The stored preference when it is text; anything else counts as absent.
std::optional<std::string> stored_preference(settings::SettingsState& state) {
  std::lock_guard lock(state.settings_mutex);
  auto it = state.settings.extra.find(preference_key);
  if (it == state.settings.extra.end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

}  // namespace

std::optional<std::string> canonical_web_host(std::string_view host) {
  host = shell::strip_leading_dots(host);
  if (host.empty()) return std::nullopt;
  auto lower = shell::ascii_lowercase(host);
  // The bare domain and its web host both give the web host. The match is exact after
  // lower-casing, so other subdomains give nothing.
  if (lower == config::global_domain || lower == config::global_host) return std::string(config::global_host);
  if (lower == config::mainland_domain || lower == config::mainland_host) return std::string(config::mainland_host);
  return std::nullopt;
}

void save_host_preference(shell::App app, const std::string& host) {
  auto mapped = canonical_web_host(host);
  if (!mapped) return;
  auto state = shell::state<settings::SettingsState>(app);
  if (!state) return;
  std::lock_guard lock(state->settings_mutex);
  auto& value = state->settings.extra[preference_key];
  // operator[] adds a null value when the key is absent; null is not a string, so the host is then
  // written. An equal value returns here, so repeated calls with the same host queue no further
  // save.
  if (value.is_string() && value.get<std::string>() == *mapped) return;
  value = *mapped;
  settings::queue_settings_save(*state, [](const std::string& error) {
    std::fprintf(stderr, "[icloud] save host preference: %s\n", error.c_str());
  });
}

void clear_host_preference(shell::App app) {
  auto state = shell::state<settings::SettingsState>(app);
  if (!state) return;
  std::lock_guard lock(state->settings_mutex);
  if (state->settings.extra.erase(preference_key) == 0) return;
  settings::queue_settings_save(*state, [](const std::string& error) {
    std::fprintf(stderr, "[icloud] clear host preference: %s\n", error.c_str());
  });
}

void follow_host(shell::App app, HomeUrl& home, const std::string& host) {
  auto mapped = canonical_web_host(host);
  if (!mapped) return;
  save_host_preference(app, *mapped);  // takes and releases the settings lock
  std::lock_guard lock(home.mutex);
  // The URL is read and replaced under one lock, so a set from another thread cannot fall in
  // between. home.get() would lock the same mutex again, hence the direct access.
  auto parts = shell::parse_url(home.url);
  if (parts && parts->host == *mapped) return;
  if (auto moved = shell::replace_host(home.url, *mapped)) home.url = std::move(*moved);
}

std::string choose_start_url(shell::App app, const std::string& start_url) {
  // A saved China-mainland sign-in decides the host before any preference.
  auto chosen = cookies::mainland_host_hint(app);
  if (!chosen) {
    if (auto state = shell::state<settings::SettingsState>(app))
      if (auto stored = stored_preference(*state)) chosen = canonical_web_host(*stored);
  }
  if (!chosen) return start_url;
  auto moved = shell::replace_host(start_url, *chosen);
  // The preference is saved only after the host has gone into the URL; if that fails, both stay as
  // they were.
  if (!moved) return start_url;
  save_host_preference(app, *chosen);
  return *moved;
}

}  // namespace rolodeck::webhost
