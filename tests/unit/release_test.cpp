// scripts/release as the publisher runs it, read back by the updater's own code:
// the feed it writes must lead a running copy to install the package, and one
// changed byte of the package must stop that.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "unit/support/signing.hpp"
#include "updates/install.hpp"
#include "updates/manifest.hpp"
#include "updates/minisign.hpp"

using namespace rolodeck::updates;
namespace fs = std::filesystem;
using signing::quote;
using signing::read_file;

namespace {

const fs::path source_dir = ROLODECK_SOURCE_DIR;

// The exit status of a shell command, its output sent to a log file.
int run(const std::string& command, const fs::path& log) {
  int status = std::system((command + " >" + quote(log) + " 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A real, small Debian package built with dpkg-deb.
fs::path make_deb(const fs::path& dir, const std::string& version, const std::string& arch = "amd64") {
  fs::create_directories(dir / "pkg/DEBIAN");
  fs::create_directories(dir / "pkg/usr/share/doc/rolodeck");
  signing::write_file(dir / "pkg/DEBIAN/control", "Package: rolodeck\nVersion: " + version + "\nArchitecture: " +
                                                      arch + "\nMaintainer: Test <test@example.org>\n"
                                                      "Description: release test package\n");
  signing::write_file(dir / "pkg/usr/share/doc/rolodeck/README", std::string(4096, 'r'));
  fs::path deb = dir / ("input_" + arch + ".deb");
  EXPECT_EQ(run("dpkg-deb --build --root-owner-group " + quote(dir / "pkg") + " " + quote(deb), dir / "dpkg.log"), 0);
  return deb;
}

struct Release {
  signing::KeyPair key;
  signing::TempDir work;
  fs::path out = work.path / "feed";
  fs::path log = work.path / "release.log";

  int publish(const fs::path& package, const std::string& extra = "") {
    return run(quote(source_dir / "scripts/release") + " --key " + quote(key.sec) + " --out " + quote(out) +
                   " --package " + quote(package) + " " + extra,
               log);
  }
  std::string log_text() const { return read_file(log); }
};

// An updater of version 2.0.6, installed from a .deb, whose feed is `out`:
// every address under the base is answered from that folder.
Updater updater_for(const Release& release, const std::string& base) {
  UpdaterSettings settings;
  settings.endpoints = {base + "/latest.json"};
  settings.pubkey = release.key.pubkey_base64();
  auto u = make_updater(settings, "2.0.6");
  EXPECT_TRUE(u.has_value());
  u->target = Target{"linux", "x86_64", "deb"};
  u->fetch = [out = release.out, base](const HttpRequest& r) -> std::expected<HttpResponse, std::string> {
    if (!r.url.starts_with(base + "/")) return std::unexpected("http: no such host in this test: " + r.url);
    fs::path file = out / r.url.substr(base.size() + 1);
    if (!fs::is_regular_file(file)) return HttpResponse{404, "Not Found", ""};
    return HttpResponse{200, "OK", read_file(file)};
  };
  return *u;
}

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

TEST(Release, FeedLeadsTheUpdaterToTheSignedPackage) {
  Release release;
  fs::path deb = make_deb(release.work.path, "9.1.0");
  const std::string base = "https://feed.example.org/rolodeck";
  ASSERT_EQ(release.publish(deb, "--notes 'Faster start.\nFixes \"Sign Out\".' --url-base " + base + "/"), 0)
      << release.log_text();

  // What the feed folder holds.
  const std::string name = "rolodeck_9.1.0_amd64.deb";
  EXPECT_EQ(read_file(release.out / name), read_file(deb));
  auto doc = nlohmann::json::parse(read_file(release.out / "latest.json"));
  auto manifest = manifest_from_json(doc);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(to_string(manifest->version), "9.1.0");
  EXPECT_EQ(manifest->notes, "Faster start.\nFixes \"Sign Out\".");
  ASSERT_TRUE(manifest->pub_date);
  EXPECT_TRUE(is_rfc3339(*manifest->pub_date)) << *manifest->pub_date;
  ASSERT_TRUE(manifest->platforms);
  EXPECT_TRUE(manifest->platforms->contains("linux-x86_64-deb"));

  auto sig_text = read_file(release.out / (name + ".minisig"));
  auto sig = parse_signature(sig_text);
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_TRUE(sig->prehashed);
  EXPECT_EQ(trusted_comment_version(sig->trusted_comment), "9.1.0");

  // The running copy's whole path: check, download, verify, prepare.
  Updater u = updater_for(release, base);
  auto found = check_for_update(u);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  const PendingUpdate& pending = **found;
  EXPECT_EQ(pending.version, "9.1.0");
  EXPECT_EQ(pending.url, base + "/" + name);
  EXPECT_EQ(pending.signature, signing::base64(sig_text));

  auto download = download_installer(u, pending, release.work.path);
  ASSERT_TRUE(download) << download.error();
  EXPECT_EQ(download->size, read_file(deb).size());
  EXPECT_TRUE(download->blake2b) << "the digest the signature signs was not taken on the way";
  auto verified = verify_installer(u, pending, bytes(read_file(download->file)), download->blake2b);
  EXPECT_TRUE(verified) << verified.error();
  {
    // The same release signed in the legacy form, over the file itself: no
    // digest on the way, and the check reads the file.
    PendingUpdate legacy = pending;
    legacy.signature = signing::base64(
        release.key.sign(read_file(release.out / name), true, "timestamp:1 file:" + name + " version:9.1.0"));
    auto got = download_installer(u, legacy, release.work.path);
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(got->blake2b);
    auto checked = verify_installer(u, legacy, bytes(read_file(got->file)), got->blake2b);
    EXPECT_TRUE(checked) << checked.error();
    fs::remove_all(got->folder);
  }
  auto prepared = prepare_installer(download->folder, download->file, pending.version);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->kind, InstallerKind::Deb);
  EXPECT_EQ(read_file(prepared->file), read_file(deb));

  // One flipped byte anywhere in the package: refused, with and without the
  // hash computed during the download.
  const std::string package = read_file(release.out / name);
  for (std::size_t at : {std::size_t{0}, package.size() / 2, package.size() - 1}) {
    std::string changed = package;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_FALSE(verify_installer(u, pending, bytes(changed))) << "byte " << at;
    Prehash hash;
    hash.update(bytes(changed));
    EXPECT_FALSE(verify_installer(u, pending, bytes(changed), hash.final())) << "byte " << at;
  }

  // The same package offered by a feed under another version is refused too:
  // the signed comment names 9.1.0.
  PendingUpdate relabelled = pending;
  relabelled.version = "9.2.0";
  EXPECT_FALSE(verify_installer(u, relabelled, bytes(package)));
}

TEST(Release, DefaultsToTheBuiltInFeedsFolder) {
  Release release;
  ASSERT_EQ(release.publish(make_deb(release.work.path, "2.1.0")), 0) << release.log_text();
  auto doc = nlohmann::json::parse(read_file(release.out / "latest.json"));
  EXPECT_EQ(doc["notes"], "Rolodeck 2.1.0");
  EXPECT_EQ(doc["platforms"]["linux-x86_64-deb"]["url"], "https://releases.rolodeck.app/rolodeck_2.1.0_amd64.deb");
}

TEST(Release, RefusesAndLeavesNoFeed) {
  struct Case {
    const char* what;
    std::string arch;
    std::string extra;
    const char* message;
  };
  const Case cases[] = {
      {"package for another architecture", "arm64", "", "feed serves amd64"},
      {"plain http address", "amd64", "--url-base http://releases.example.org", "must be an https address"},
      {"unknown option", "amd64", "--sign-with-gpg", "unknown argument"},
  };
  for (const auto& c : cases) {
    Release release;
    int status = release.publish(make_deb(release.work.path, "3.0.0", c.arch), c.extra);
    EXPECT_NE(status, 0) << c.what;
    EXPECT_NE(release.log_text().find(c.message), std::string::npos) << c.what << ": " << release.log_text();
    EXPECT_FALSE(fs::exists(release.out / "latest.json")) << c.what;
  }

  Release release;
  fs::path deb = make_deb(release.work.path, "3.0.0");
  signing::write_file(release.key.sec, "not a minisign key\n");
  EXPECT_NE(release.publish(deb), 0);
  EXPECT_FALSE(fs::exists(release.out / "latest.json"));
  EXPECT_TRUE(fs::is_empty(release.out)) << "a failed signing leaves its scratch files behind";
}
