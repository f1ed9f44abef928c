/*
 * Asks the configured endpoints in order for a release manifest and turns the first usable one
 * into a PendingUpdate if it is newer than the running version. make_updater fills in settings,
 * version and target; its caller must set fetch before check_for_update runs.
 */
#include "shell/common/url.hpp"
#include "updates/updater.hpp"

#include <nlohmann/json.hpp>

#include "updates/manifest.hpp"

namespace rolodeck::updates {

namespace {

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a value that itself contains the pattern cannot
  // loop forever.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

std::vector<std::string> platform_keys(const Target& t) {
  std::string base = t.os + "-" + t.arch;
  if (t.installer_kind == "unknown") return {base};
  // The more specific key comes first: linux, x86_64 and deb give "linux-x86_64-deb", then
  // "linux-x86_64".
  return {base + "-" + t.installer_kind, base};
}

std::expected<Updater, std::string> make_updater(UpdaterSettings settings, std::string_view current_version) {
  if (settings.endpoints.empty()) return std::unexpected(std::string("Updater does not have any endpoints set."));
  auto current = parse_version(current_version);
  if (!current) return std::unexpected(current.error());
  Updater u;
  u.settings = std::move(settings);
  u.current = std::move(*current);
  u.target = current_target();
  return u;
}

std::string render_endpoint(std::string endpoint, const Updater& u) {
  const std::string version = to_string(u.current);
  const std::pair<std::string_view, const std::string*> names[] = {
      {"current_version", &version}, {"target", &u.target.os}, {"arch", &u.target.arch},
      {"bundle_type", &u.target.installer_kind}};
  // Placeholders may arrive with their braces percent-encoded, as %7B%7Btarget%7D%7D, so that
  // spelling is replaced as well as the plain one.
  for (const auto& [name, value] : names) replace_all(endpoint, "%7B%7B" + std::string(name) + "%7D%7D", *value);
  for (const auto& [name, value] : names) replace_all(endpoint, "{{" + std::string(name) + "}}", *value);
  return endpoint;
}

// An error means the check failed, an empty optional that there is nothing to install.
std::expected<std::optional<PendingUpdate>, std::string> check_for_update(const Updater& u) {
  std::optional<std::string> last_error;
  std::optional<ReleaseManifest> manifest;
  for (const auto& endpoint : u.settings.endpoints) {
    std::string url = render_endpoint(endpoint, u);
    // A malformed URL ends the check at once, even when later endpoints are fine; a failed fetch
    // only moves on to the next.
    if (auto parsed = shell::parse_url(url); !parsed) return std::unexpected(parsed.error());

    HttpRequest request;
    request.url = url;
    request.headers = u.settings.headers;
    request.accept = "application/json";
    request.user_agent = user_agent();
    request.limits.max_bytes = manifest_max_bytes;
    request.limits.total = std::chrono::seconds(120);
    request.ca_file = u.ca_file;
    if (u.proxy_for) request.proxy = u.proxy_for(url);
    auto response = u.fetch(request);
    if (!response) {
      last_error = response.error();
      continue;
    }
    // 204 is the server's answer that there is no update, so the remaining endpoints are not
    // asked.
    if (response->status == 204) return std::nullopt;
    // Other statuses record no error: if every endpoint answers 404, the caller gets the general
    // message below.
    if (response->status < 200 || response->status > 299) continue;

    // A 2xx answer that is not JSON ends the whole check: the feed is broken,
    // not merely missing.
    auto doc = nlohmann::json::parse(response->body.view(), nullptr, false);
    if (doc.is_discarded()) return std::unexpected("manifest: " + url + ": the body is not valid JSON");
    auto read = manifest_from_json(doc);
    if (!read) {
      last_error = read.error();
      continue;
    }
    last_error.reset();
    manifest = std::move(*read);
    break;
  }
  // With several failures, the last one recorded is reported.
  if (!manifest) return std::unexpected(last_error.value_or("Could not fetch a valid release JSON from the remote"));

  // The platform is chosen before the version decides, so a manifest without
  // an entry for this platform is reported even when it is not newer.
  auto entry = choose_platform(*manifest, platform_keys(u.target));
  if (!entry) return std::unexpected(entry.error());
  if (!is_newer(manifest->version, u.current)) return std::nullopt;

  PendingUpdate p;
  p.current_version = to_string(u.current);
  p.version = to_string(manifest->version);
  p.notes = manifest->notes;
  p.pub_date = manifest->pub_date;
  p.url = *entry->url;
  p.signature = *entry->signature;
  p.headers = u.settings.headers;
  return p;
}

}  // namespace rolodeck::updates
