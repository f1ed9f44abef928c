// The updater: its settings, the platform it installs for, and the check
// against the release feed's endpoints.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updates/http.hpp"
#include "updates/version.hpp"

namespace rolodeck::updates {

enum class InstallMode { BasicUi, Quiet, Passive };

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // tried in order, each https
  std::string pubkey;                  // Base64 of a minisign public-key file
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
  Headers headers;  // added to every request
  // The command that installs a .deb; the file's path is appended as its last argument.
  std::vector<std::string> deb_install_command;
};

// The compiled-in settings. Fails when an endpoint is not https, which stops the start.
std::expected<UpdaterSettings, std::string> settings_from_config();
// The endpoint rule alone.
std::expected<void, std::string> validate_endpoints(const std::vector<std::string>& endpoints);

struct Target {
  std::string os = "linux";
  std::string arch = "x86_64";
  std::string installer_kind = "unknown";  // "deb" when the package installed this executable
};

Target current_target();
// "<os>-<arch>-<kind>" then "<os>-<arch>"; only the latter for an unknown kind.
std::vector<std::string> platform_keys(const Target& target);

using Fetch = std::function<std::expected<HttpResponse, std::string>(const HttpRequest&)>;

struct Updater {
  UpdaterSettings settings;
  Version current;
  Target target;
  Fetch fetch = http_get;
  std::optional<std::filesystem::path> ca_file;  // tests only: trust this CA bundle
  // The proxy for an address as the desktop's settings give it ("" for none);
  // unset, or none known: libcurl's own rule.
  std::function<std::optional<std::string>(const std::string& url)> proxy_for;
  // Bytes free for the installer in its folder; unset: the file system's own
  // count (tests give a small disk this way).
  std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)> free_space;
  // The most an installer may be, counted as it arrives (tests make it small).
  std::uint64_t max_installer_bytes = installer_max_bytes;
};

// What a check found: the input of the installation.
struct PendingUpdate {
  std::string current_version;
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
  Headers headers;
};

std::expected<Updater, std::string> make_updater(UpdaterSettings settings, std::string_view current_version);

std::string user_agent();

// Replaces the placeholders, percent-encoded ones first.
std::string render_endpoint(std::string endpoint, const Updater& updater);

// Asks the endpoints in order; none when there is no newer release.
std::expected<std::optional<PendingUpdate>, std::string> check_for_update(const Updater& updater);

}  // namespace rolodeck::updates
