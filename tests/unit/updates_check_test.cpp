// The release manifest and the endpoint loop, with the feed's answers fed in.
#include <gtest/gtest.h>

#include <map>

#include "updates/manifest.hpp"
#include "updates/updater.hpp"

using namespace rolodeck::updates;
using Json = nlohmann::json;

namespace {

struct Answer {
  std::expected<HttpResponse, std::string> response;
};

// The middle field is left empty, so the outcomes below hang on the code and the body alone.
HttpResponse status(long code, std::string body = "") { return HttpResponse{code, "", std::move(body)}; }

// Its one entry is under the plain key `linux-x86_64`, so a target with a bundle type reaches it
// only by falling back from its more specific key.
const std::string good_manifest = R"({"version":"2.0.7","notes":"n","pub_date":"2026-12-01T10:00:00Z",
  "platforms":{"linux-x86_64":{"url":"https://releases.rolodeck.app/r.deb","signature":"sig"}}})";

// An updater whose endpoints answer from the table, recording what was asked.
struct Feed {
  // Keyed by the whole address after its placeholders are filled in. An address that is not in the
  // table acts as a host that cannot be resolved, which is a failed request and not an HTTP
  // status.
  std::map<std::string, std::expected<HttpResponse, std::string>> answers;
  // In the order of asking, including requests that the table has no answer for.
  std::vector<HttpRequest> asked;
  // Copied into the updater when `updater()` runs, so a test must set it before that call. Tests
  // that leave it alone expect `linux-x86_64` as the only platform key.
  Target target;

  // The returned updater's fetch holds a pointer to this Feed, so the Feed must stay in place and
  // outlive it. The endpoints have to pass `make_updater`'s own check first; placeholders are
  // allowed there, as they are only filled in during the check for an update.
  Updater updater(std::vector<std::string> endpoints, std::string current = "2.0.6") {
    UpdaterSettings s;
    s.endpoints = std::move(endpoints);
    auto u = make_updater(s, current);
    EXPECT_TRUE(u);
    u->target = target;
    u->fetch = [this](const HttpRequest& r) -> std::expected<HttpResponse, std::string> {
      // Recorded before the lookup, so that an empty `asked` proves no request was made at all,
      // not merely that none was answered.
      asked.push_back(r);
      auto it = answers.find(r.url);
      if (it == answers.end()) return std::unexpected("http: " + r.url + ": Could not resolve host");
      return it->second;
    };
    return *u;
  }
};

// The text must be well-formed JSON, as `Json::parse` throws otherwise. A body that is not JSON is
// therefore tested through `check_for_update` in the endpoint loop instead.
std::expected<ReleaseManifest, std::string> read(const std::string& text) {
  return manifest_from_json(Json::parse(text));
}

}  // namespace

TEST(Manifest, ReadingRules) {
  struct Case {
    const char* name;
    std::string json;
    // Compared as a prefix, so a case need not spell out details that follow, such as the version
    // parser's own words.
    std::string error;  // empty: accepted
  };
  // Once `platforms` is present the flat fields are not looked at: `"url":7` does no harm there,
  // and even an empty `platforms` reads well, since a missing entry only matters when a platform
  // is chosen. A platform entry's malformed `url`, though, fails the whole manifest.
  const Case cases[] = {
      {"platforms form", good_manifest, ""},
      {"name stands for version", R"({"name":"v2.0.7","url":"https://x/r","signature":"s"})", ""},
      {"version wins over name", R"({"version":"2.0.7","name":"junk","url":"https://x/r","signature":"s"})", ""},
      {"flat form", R"({"version":"2.0.7","url":"https://x/r","signature":"s"})", ""},
      {"flat without url", R"({"version":"2.0.7","signature":"s"})",
       "the `url` field was not set on the updater response"},
      {"flat without signature", R"({"version":"2.0.7","url":"https://x/r"})",
       "the `signature` field was not set on the updater response"},
      {"platforms win over a broken flat form", R"({"version":"2.0.7","url":7,"platforms":{}})", ""},
      {"no version", R"({"url":"https://x/r","signature":"s"})", "manifest: missing field `version`"},
      {"version not semver", R"({"version":"2.0","url":"https://x/r","signature":"s"})", "manifest: version:"},
      {"version not a string", R"({"version":207,"url":"https://x/r","signature":"s"})", "manifest: `version`"},
      {"pub_date with offset", R"({"version":"2.0.7","pub_date":"2026-02-28T23:59:60.123+05:30","url":"https://x/r","signature":"s"})", ""},
      {"pub_date not RFC 3339", R"({"version":"2.0.7","pub_date":"2026-12-01 10:00","url":"https://x/r","signature":"s"})",
       "manifest: `pub_date`"},
      {"pub_date without offset", R"({"version":"2.0.7","pub_date":"2026-12-01T10:00:00","url":"https://x/r","signature":"s"})",
       "manifest: `pub_date`"},
      {"pub_date on a day that does not exist", R"({"version":"2.0.7","pub_date":"2026-02-29T10:00:00Z","url":"https://x/r","signature":"s"})",
       "manifest: `pub_date`"},
      {"platform url not a URL", R"({"version":"2.0.7","platforms":{"linux-x86_64":{"url":"not a url","signature":"s"}}})",
       "manifest: `url`"},
      {"not an object", R"(["2.0.7"])", "manifest: expected a JSON object"},
  };
  for (const auto& c : cases) {
    auto m = read(c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(m) << c.name << ": " << (m ? "" : m.error());
    } else {
      // `error()` may only be read when there is no value, so a wrongly accepted manifest has to
      // stop the test here.
      ASSERT_FALSE(m) << c.name;
      EXPECT_TRUE(m.error().starts_with(c.error)) << c.name << ": " << m.error();
    }
  }
  // More than one leading `v` is dropped, and `name` goes through the same version parsing as
  // `version`.
  EXPECT_EQ(to_string(read(R"({"name":"vv2.0.7","url":"https://x/r","signature":"s"})")->version), "2.0.7");
  // 2024 is a leap year, so this 29 February exists, unlike the one of 2026 refused above; the
  // lower-case `z` counts as an offset too.
  EXPECT_TRUE(is_rfc3339("2024-02-29T00:00:00z"));
}

// The keys run from the most specific to the plainest, and the first one with a usable entry wins.
// An unknown bundle type adds no key of its own.
TEST(Manifest, PlatformChoice) {
  Target deb{"linux", "x86_64", "deb"};
  Target unknown{"linux", "x86_64", "unknown"};
  EXPECT_EQ(platform_keys(deb), (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(platform_keys(unknown), (std::vector<std::string>{"linux-x86_64"}));

  // The plain entry is written first here, yet the deb target gets the deb one: the order of the
  // keys decides, not the order in the manifest.
  auto both = read(R"({"version":"2.0.7","platforms":{
      "linux-x86_64":{"url":"https://x/plain","signature":"s1"},
      "linux-x86_64-deb":{"url":"https://x/deb","signature":"s2"}}})");
  EXPECT_EQ(*choose_platform(*both, platform_keys(deb))->url, "https://x/deb");
  EXPECT_EQ(*choose_platform(*both, platform_keys(unknown))->url, "https://x/plain");

  // An entry without a signature is passed over for the next key.
  auto unsigned_deb = read(R"({"version":"2.0.7","platforms":{
      "linux-x86_64-deb":{"url":"https://x/deb"},"linux-x86_64":{"url":"https://x/plain","signature":"s"}}})");
  EXPECT_EQ(*choose_platform(*unsigned_deb, platform_keys(deb))->url, "https://x/plain");

  // With no key matched, the error lists the keys that were tried, in their order, and not those
  // the manifest offers.
  auto windows_only = read(R"({"version":"2.0.7","platforms":{"windows-x86_64":{"url":"https://x/w","signature":"s"}}})");
  auto none = choose_platform(*windows_only, platform_keys(deb));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
}

// Each case asks a, then perhaps b. An error status, a failed request or an invalid manifest moves
// on to the next endpoint; a 204, a body that is not JSON or a good manifest ends the loop.
TEST(Check, EndpointLoop) {
  const std::string a = "https://a.test/latest.json", b = "https://b.test/latest.json";
  struct Case {
    const char* name;
    std::expected<HttpResponse, std::string> first;
    std::expected<HttpResponse, std::string> second;
    std::string outcome;  // "update <url>", "none", or the error's start
  };
  // When no endpoint gives a release, the last remembered error is reported. Bare error statuses
  // leave none, so 500 then 503 gives the general message, while 500 then a TLS failure gives the
  // TLS failure.
  const Case cases[] = {
      {"204 ends the check even before a release", status(204), status(200, good_manifest), "none"},
      {"404 then a release", status(404), status(200, good_manifest), "update https://releases.rolodeck.app/r.deb"},
      {"failed request then a release", std::unexpected("http: refused"), status(200, good_manifest),
       "update https://releases.rolodeck.app/r.deb"},
      {"500 everywhere", status(500), status(503), "Could not fetch a valid release JSON from the remote"},
      {"failed request is remembered", status(500), std::unexpected("http: TLS failure"), "http: TLS failure"},
      {"a 2xx that is not JSON ends the check", status(200, "<html>"), status(200, good_manifest),
       "manifest: https://a.test/latest.json: the body is not valid JSON"},
      {"an invalid manifest is skipped", status(200, R"({"version":"2.0.7"})"), status(200, good_manifest),
       "update https://releases.rolodeck.app/r.deb"},
      {"the last manifest error is reported", status(200, R"({"version":"x"})"), status(200, R"({"version":"2.0.7"})"),
       "the `url` field was not set on the updater response"},
      {"a good manifest forgets earlier errors", std::unexpected("http: refused"), status(201, good_manifest),
       "update https://releases.rolodeck.app/r.deb"},
  };
  for (const auto& c : cases) {
    Feed feed;
    feed.answers.emplace(a, c.first);
    feed.answers.emplace(b, c.second);
    auto result = check_for_update(feed.updater({a, b}));
    // Two layers to unwrap: no value outside is an error, an empty inner value means there is
    // nothing to install, and otherwise there is an update.
    std::string got = !result ? result.error() : !*result ? "none" : "update " + (*result)->url;
    EXPECT_TRUE(got.starts_with(c.outcome)) << c.name << ": " << got;
  }
}

TEST(Check, DecidesByVersionAfterChoosingThePlatform) {
  const std::string a = "https://a.test/latest.json";
  struct Case {
    std::string manifest;
    std::string outcome;
  };
  // The running version is 2.0.6. A pre-release of 2.0.7 is newer than that and is offered, an
  // older release is not, and the reported version has lost its leading `v`.
  const Case cases[] = {
      {R"({"version":"2.0.6","url":"https://x/r","signature":"s"})", "none"},
      {R"({"version":"v2.0.5","url":"https://x/r","signature":"s"})", "none"},
      {R"({"version":"2.0.7-beta.1","url":"https://x/r","signature":"s"})", "update 2.0.7-beta.1"},
      {R"({"version":"v2.0.7","url":"https://x/r","signature":"s"})", "update 2.0.7"},
      // Same version, no entry for this platform: an error, not "up to date".
      {R"({"version":"2.0.6","platforms":{"windows-x86_64":{"url":"https://x/w","signature":"s"}}})",
       "None of the fallback platforms `[\"linux-x86_64\"]`"},
  };
  for (const auto& c : cases) {
    Feed feed;
    feed.answers.emplace(a, status(200, c.manifest));
    auto result = check_for_update(feed.updater({a}));
    std::string got = !result ? result.error() : !*result ? "none" : "update " + (*result)->version;
    // The prefix is case-sensitive, so the outcome "none" cannot be mistaken for the error that
    // starts with "None of the fallback platforms".
    EXPECT_TRUE(got.starts_with(c.outcome)) << c.manifest << ": " << got;
  }
}

TEST(Check, PendingUpdateAndRequest) {
  Feed feed;
  feed.target = Target{"linux", "x86_64", "deb"};
  const std::string url = "https://a.test/linux/x86_64/deb/2.0.6";
  feed.answers.emplace(url, status(200, good_manifest));
  // `%7B%7Barch%7D%7D` is `{{arch}}` with its braces percent-encoded, and it must be filled in as
  // well. The table holds only the finished address, so a placeholder left as it stands would end
  // in a failed request.
  auto u = feed.updater({"https://a.test/{{target}}/%7B%7Barch%7D%7D/{{bundle_type}}/{{current_version}}"});
  auto result = check_for_update(u);
  // Both layers must hold a value before the double dereference below.
  ASSERT_TRUE(result && *result) << (result ? "no update" : result.error());
  const auto& p = **result;
  EXPECT_EQ(p.current_version, "2.0.6");
  EXPECT_EQ(p.version, "2.0.7");
  EXPECT_EQ(p.notes, "n");
  EXPECT_EQ(p.pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(p.signature, "sig");
  ASSERT_EQ(feed.asked.size(), 1u);
  EXPECT_EQ(feed.asked[0].url, url);
  EXPECT_EQ(feed.asked[0].accept, "application/json");
  EXPECT_TRUE(feed.asked[0].user_agent.starts_with("rolodeck-updater/")) << feed.asked[0].user_agent;
  // The manifest's body is capped at 1 << 20 = 1,048,576 bytes.
  EXPECT_EQ(feed.asked[0].limits.max_bytes, std::size_t{1} << 20);
}

TEST(Check, EndpointThatDoesNotRenderToAUrlEndsTheCheck) {
  Feed feed;
  feed.answers.emplace("https://b.test/latest.json", status(200, good_manifest));
  // The space in the host passes `make_updater` but gives no valid URL once rendered. The good
  // release at the second endpoint shows that this error ends the check, where a failed request
  // would have moved on.
  auto result = check_for_update(feed.updater({"https://a test/{{target}}", "https://b.test/latest.json"}));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("url: ")) << result.error();
  EXPECT_TRUE(feed.asked.empty());
}

TEST(Settings, EndpointsMustBeHttps) {
  EXPECT_TRUE(validate_endpoints({"https://releases.rolodeck.app/latest.json"}));
  for (const char* bad : {"http://releases.rolodeck.app/latest.json", "ftp://x/y", "releases.rolodeck.app/latest.json"}) {
    // The bad endpoint comes after a good one, so looking at the first alone would not be enough.
    auto r = validate_endpoints({"https://ok.test/", bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "The configured updater endpoint must use a secure protocol like `https`.");
  }
  auto none = make_updater(UpdaterSettings{}, "2.0.6");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Updater does not have any endpoints set.");
  // The compiled-in settings pass their own rule.
  auto built = settings_from_config();
  ASSERT_TRUE(built) << built.error();
  // The hand-off runs this command with the downloaded package, so the built-in settings must name
  // one.
  EXPECT_FALSE(built->deb_install_command.empty());
}
