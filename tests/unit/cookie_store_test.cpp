/*
 * Pins down how cookies travel from the live browser form to a JSON file and back. The early tests
 * call conversion, domain, name, repair and fingerprint functions on plain values, with the clock
 * passed in where expiry matters. The later ones write, read and reset cookie files inside a
 * temporary folder and compare exact bytes, permission bits and error prefixes. Most tests run a
 * table of cases in a loop, with the case's text printed on failure. The last test joins the
 * parts: it writes cookie lists to the path derived for a fake app and checks which host hint
 * comes out.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "shell/fake/fake.hpp"
#include "webhost/cookies/cookie_store.hpp"

using namespace rolodeck::cookies;
namespace fs = std::filesystem;
using shell::SameSite;

namespace {

// A fixed clock keeps expected expiry times exact.
constexpr std::int64_t now = 1'700'000'000;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so comparing it with expected content fails instead of throwing.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is flushed and closed at the end of the statement, so the next line already
// sees the full content. Existing content is replaced.
void write_all(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The mask drops the file type bits and leaves the permissions, such as 0600. EXPECT is used
// because ASSERT returns without a value and does not compile in a function with a result; after a
// failed stat the zeroed struct yields 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

StoredCookie cookie(std::string name, std::string domain, std::string value) {
  StoredCookie c;
  c.url = "https://" + domain + "/";
  c.name = std::move(name);
  c.domain = std::move(domain);
  c.value = std::move(value);
  c.path = "/";
  c.expiration_date = now + 100;
  c.same_site = "lax";
  return c;
}

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer that ends in
    // them.
    std::string tmpl = (fs::temp_directory_path() / "cookie-store-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed clean-up from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

// ---------------------------------------------------------------- conversion

struct LiveCase {
  // An empty want means the conversion must refuse the cookie altogether.
  const char* what;
  LiveCookie live;
  std::optional<StoredCookie> want;
};

TEST(CookieStore, ToStoredCookieRules) {
  // The flags here are the opposite of the defaults for unstated ones (secure, not http-only,
  // lax). A conversion that ignored the given values would therefore fail the plain cases.
  auto base = [](std::optional<std::string> domain) {
    LiveCookie c;
    c.name = "N";
    c.value = "V";
    c.domain = std::move(domain);
    c.path = "/p";
    c.expires = now + 5;
    c.secure = false;
    c.http_only = true;
    c.same_site = SameSite::Strict;
    return c;
  };
  // The record is filled by position, so this order must match the field order of StoredCookie:
  // url, name, value, domain, path, the two flags, expiry, SameSite. Swapping two fields of the
  // same type would still compile and quietly change what is expected.
  auto stored = [](std::string domain, std::string url, std::string path = "/p") {
    return StoredCookie{url, "N", "V", domain, path, false, true, now + 5, "strict"};
  };
  // The cookie is taken by value, so a change made for one case cannot reach another.
  auto with = [](LiveCookie c, auto change) {
    change(c);
    return c;
  };
  auto want = [](StoredCookie c, auto change) {
    change(c);
    return std::optional<StoredCookie>(c);
  };

  std::vector<LiveCase> cases = {
      {"leading dot kept", base(".icloud.com"), stored(".icloud.com", "https://icloud.com/p")},
      {"bare domain gains a dot", base("icloud.com"), stored(".icloud.com", "https://icloud.com/p")},
      {"two dots keep one", base("..icloud.com"), stored(".icloud.com", "https://icloud.com/p")},
      {"host stays without dot", base("www.icloud.com"), stored("www.icloud.com", "https://www.icloud.com/p")},
      {"upper case lowered", base("WWW.ICLOUD.COM"), stored("www.icloud.com", "https://www.icloud.com/p")},
      {"mainland provider", base(".Apple.com.cn"), stored(".apple.com.cn", "https://apple.com.cn/p")},
      {"no dot boundary", base("evilicloud.com"), std::nullopt},
      {"other domain", base(".example.com"), std::nullopt},
      {"suffix after domain", base("icloud.com.evil"), std::nullopt},
      {"white space not trimmed for the test", base(" icloud.com"), std::nullopt},
      {"no domain attribute", base(std::nullopt), std::nullopt},
      {"no path", with(base("icloud.com"), [](auto& c) { c.path.reset(); }),
       stored(".icloud.com", "https://icloud.com/", "/")},
      {"empty path stays empty", with(base("icloud.com"), [](auto& c) { c.path = ""; }),
       stored(".icloud.com", "https://icloud.com/", "")},
      {"session cookie lives 180 days", with(base("icloud.com"), [](auto& c) { c.expires.reset(); }),
       want(stored(".icloud.com", "https://icloud.com/p"), [](auto& c) { c.expiration_date = now + 15552000; })},
      {"unstated flags: secure, not http-only, lax",
       with(base("icloud.com"), [](auto& c) { c.secure.reset(), c.http_only.reset(), c.same_site.reset(); }),
       want(stored(".icloud.com", "https://icloud.com/p"),
            [](auto& c) { c.secure = true, c.http_only = false, c.same_site = "lax"; })},
      {"SameSite=None", with(base("icloud.com"), [](auto& c) { c.same_site = SameSite::None; }),
       want(stored(".icloud.com", "https://icloud.com/p"), [](auto& c) { c.same_site = "no_restriction"; })},
      {"SameSite=Lax", with(base("icloud.com"), [](auto& c) { c.same_site = SameSite::Lax; }),
       want(stored(".icloud.com", "https://icloud.com/p"), [](auto& c) { c.same_site = "lax"; })},
  };
  for (const auto& c : cases) EXPECT_EQ(to_stored_cookie(c.live, now), c.want) << c.what;
}

TEST(CookieStore, DomainAndNameTests) {
  // The two functions are checked separately because they differ on purpose-built input: "
  // icloud.com\t" fails the domain test, which does not trim, but normalizes to ".icloud.com".
  // Normalizing does not filter either, so "evilicloud.com" comes back unchanged. It also leaves
  // the three dots of "...ICLOUD.com" and only lowers the case.
  struct {
    const char* text;
    bool cookie_domain;
    const char* normalized;
  } domains[] = {
      {"icloud.com", true, ".icloud.com"},
      {"...ICLOUD.com", true, "...icloud.com"},
      {"a.b.apple.com.cn", true, "a.b.apple.com.cn"},
      {"apple.com.cn", true, ".apple.com.cn"},
      {"evilicloud.com", false, "evilicloud.com"},
      {"icloud.com.evil", false, "icloud.com.evil"},
      {" icloud.com\t", false, ".icloud.com"},
      {"\xC2\xA0icloud.com\xE3\x80\x80", false, ".icloud.com"},  // no-break space, ideographic space
      {"\xE2\x80\x83WWW.Apple.COM\n", false, "www.apple.com"},      // em space
      {"\xC3\xA9icloud.com", false, "\xC3\xA9icloud.com"},          // é is not space
      {"", false, ""},
      {" \t ", false, ""},
      {".", false, "."},
  };
  for (const auto& d : domains) {
    EXPECT_EQ(is_cookie_domain(d.text), d.cookie_domain) << d.text;
    EXPECT_EQ(normalize_cookie_domain(d.text), d.normalized) << d.text;
  }

  // A sign-in name must match in full, ignoring case only. A space at either end, a shortened name
  // or an added suffix makes it an ordinary cookie.
  struct {
    const char* name;
    bool auth;
  } names[] = {
      {"X-APPLE-WEBAUTH-TOKEN", true},          {"x-apple-webauth-token", true},
      {"X-Apple-DS-Web-Session-Token", true},   {"X-APPLE-WEBAUTH-TOKEN ", false},
      {" X-APPLE-WEBAUTH-TOKEN", false},        {"X-APPLE-WEBAUTH", false},
      {"X-APPLE-WEBAUTH-TOKEN-2", false},       {"X-APPLE-WEBAUTH-USER", false},
  };
  for (const auto& n : names) EXPECT_EQ(is_auth_cookie_name(n.name), n.auth) << n.name;
}

TEST(CookieStore, RepairRules) {
  struct {
    const char* what;
    StoredCookie in;
    StoredCookie want;
  } cases[] = {
      {"missing url rebuilt, empty path becomes /",
       {"", "N", "V", "ICLOUD.COM", "", true, false, now + 1, "lax"},
       {"https://icloud.com/", "N", "V", ".icloud.com", "/", true, false, now + 1, "lax"}},
      {"url rebuilt from host and path",
       {"", "N", "V", " www.icloud.com ", "/a", true, false, now + 1, "lax"},
       {"https://www.icloud.com/a", "N", "V", "www.icloud.com", "/a", true, false, now + 1, "lax"}},
      {"given url kept",
       {"https://x/", "N", "V", ".icloud.com", "/", true, false, now + 1, "lax"},
       {"https://x/", "N", "V", ".icloud.com", "/", true, false, now + 1, "lax"}},
      {"expired gets 180 days",
       {"u", "N", "V", ".icloud.com", "/", true, false, now - 1, "lax"},
       {"u", "N", "V", ".icloud.com", "/", true, false, now + 15552000, "lax"}},
      {"expiring this second gets 180 days",
       {"u", "N", "V", ".icloud.com", "/", true, false, now, "lax"},
       {"u", "N", "V", ".icloud.com", "/", true, false, now + 15552000, "lax"}},
      {"foreign domain kept: the file is trusted",
       {"u", "N", "V", "example.com", "/", true, false, now + 9, "lax"},
       {"u", "N", "V", "example.com", "/", true, false, now + 9, "lax"}},
  };
  // Each case is copied because the repair works in place on its argument.
  for (auto c : cases) {
    repair_stored_cookie(c.in, now);
    EXPECT_EQ(c.in, c.want) << c.what;
  }
}

TEST(CookieStore, FingerprintIgnoresOrderAndOtherFields) {
  auto a = cookie("a", ".icloud.com", "1");
  auto b = cookie("b", ".apple.com", "2");
  auto fp = cookie_fingerprint({a, b});
  // Each record becomes name, domain and value on separate lines, and a NUL separates the records.
  // The NUL is added as a char because a C string literal would end at it.
  EXPECT_EQ(fp, std::string("a\n.icloud.com\n1") + '\0' + "b\n.apple.com\n2");
  EXPECT_EQ(cookie_fingerprint({b, a}), fp);
  EXPECT_EQ(cookie_fingerprint({}), "");

  // Everything outside name, domain and value is changed at once, and the fingerprint must not
  // move.
  auto other = a;
  other.path = "/x", other.secure = !other.secure, other.http_only = !other.http_only;
  other.expiration_date += 1000, other.url = "https://elsewhere/", other.same_site = "strict";
  EXPECT_EQ(cookie_fingerprint({other, b}), fp);

  // The unary plus turns each lambda into a plain function pointer, giving the list one common
  // element type. The domain change only removes the leading dot, so the fingerprint must use the
  // domain as stored, without normalizing it.
  for (auto change : {+[](StoredCookie& c) { c.name = "z"; }, +[](StoredCookie& c) { c.domain = "icloud.com"; },
                      +[](StoredCookie& c) { c.value = "9"; }}) {
    auto changed = a;
    change(changed);
    EXPECT_NE(cookie_fingerprint({changed, b}), fp);
  }
  // Byte order: a non-ASCII first byte sorts after every ASCII letter.
  EXPECT_EQ(cookie_fingerprint({cookie("\xC3\xA9", "d", "v"), cookie("z", "d", "v")}),
            std::string("z\nd\nv") + '\0' + "\xC3\xA9\nd\nv");
}

// ---------------------------------------------------------------- the file

TEST(CookieStore, ExactLayout) {
  // The value covers three kinds of output: é stays as its two UTF-8 bytes, while the backslash
  // and the line feed are escaped. The negative expiry must also come out as a plain integer.
  StoredCookie c{"https://icloud.com/", "N\"1", "caf\xC3\xA9\\\n", ".icloud.com", "/", true, false, -5, "lax"};
  EXPECT_EQ(serialize_stored_cookies({c}).value(),
            "[\n"
            "  {\n"
            "    \"url\": \"https://icloud.com/\",\n"
            "    \"name\": \"N\\\"1\",\n"
            "    \"value\": \"caf\xC3\xA9\\\\\\n\",\n"
            "    \"domain\": \".icloud.com\",\n"
            "    \"path\": \"/\",\n"
            "    \"secure\": true,\n"
            "    \"httpOnly\": false,\n"
            "    \"expirationDate\": -5,\n"
            "    \"sameSite\": \"lax\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(serialize_stored_cookies({}).value(), "[]");

  TempDir dir;
  auto path = dir.path / "cookies.json";
  ASSERT_TRUE(write_stored_cookies(path, {c, cookie("b", ".apple.com", "2")}));
  // The file holds the serialized text byte for byte, with no line feed after the closing bracket.
  // Loading does not repair either: the expiry of -5 comes back unchanged in the next check.
  EXPECT_EQ(read_all(path), serialize_stored_cookies({c, cookie("b", ".apple.com", "2")}).value());
  EXPECT_EQ(load_stored_cookies(path), (std::vector<StoredCookie>{c, cookie("b", ".apple.com", "2")}));
  // A reset leaves a file with an empty array in place; it does not delete it.
  ASSERT_TRUE(reset_stored_cookies(path));
  EXPECT_EQ(read_all(path), "[]");
}

TEST(CookieStore, ReadingRules) {
  const std::string rec =
      R"({"url":"https://icloud.com/","name":"N","value":"V","domain":".icloud.com","path":"/",)"
      R"("secure":true,"httpOnly":false,"expirationDate":1700000000,"sameSite":"lax"})";
  // Only the first match is replaced, so editing "true" hits the secure flag. The fragment must
  // occur in rec, otherwise find returns npos and replace throws; keep the fragments below in step
  // with any change to rec.
  auto edit = [&](const std::string& from, const std::string& to) {
    auto s = rec;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // One bad record rejects the whole file, even beside a good one. The expiry must be written as
  // an integer that fits a signed 64-bit number: 1.7e9 is refused for its spelling although the
  // amount is the same, and 18446744073709551615 is 2^64 - 1, which fits only unsigned.
  struct {
    const char* what;
    std::string text;
    int records;  // 0: the file counts as absent
  } cases[] = {
      {"one record", "[" + rec + "]", 1},
      {"two records", "[" + rec + "," + rec + "]", 2},
      {"white space around", " \t\r\n[" + rec + "]\r\n\t ", 1},
      {"url missing", "[" + edit(R"("url":"https://icloud.com/",)", "") + "]", 1},
      {"unknown key ignored", "[" + edit(R"("name")", R"("extra":{"x":[1]},"name")") + "]", 1},
      {"negative expiry", "[" + edit("1700000000", "-1") + "]", 1},
      {"sameSite is free text", "[" + edit(R"("lax")", R"("Whatever")") + "]", 1},
      {"empty array", "[]", 0},
      {"empty array with space", " [ ] ", 0},
      {"empty file", "", 0},
      {"expirationDate missing", "[" + edit(R"(,"expirationDate":1700000000)", "") + "]", 0},
      {"expirationDate with exponent", "[" + edit("1700000000", "1.7e9") + "]", 0},
      {"expirationDate with fraction", "[" + edit("1700000000", "1700000000.0") + "]", 0},
      {"expirationDate as text", "[" + edit("1700000000", "\"1700000000\"") + "]", 0},
      {"expirationDate beyond 64 bits", "[" + edit("1700000000", "18446744073709551615") + "]", 0},
      {"name missing", "[" + edit(R"("name":"N",)", "") + "]", 0},
      {"path missing", "[" + edit(R"("path":"/",)", "") + "]", 0},
      {"secure as text", "[" + edit(R"("secure":true)", R"("secure":"true")") + "]", 0},
      {"url null", "[" + edit(R"("https://icloud.com/")", "null") + "]", 0},
      {"duplicate key", "[" + edit(R"("name":"N",)", R"("name":"N","name":"M",)") + "]", 0},
      {"duplicate unknown key", "[" + edit(R"("name")", R"("x":1,"x":2,"name")") + "]", 0},
      {"byte-order mark", "\xEF\xBB\xBF[" + rec + "]", 0},
      {"text after the array", "[" + rec + "]x", 0},
      {"second array after the first", "[" + rec + "][]", 0},
      {"NUL after the array", "[" + rec + "]" + std::string(1, '\0'), 0},
      {"one bad record spoils all", "[" + rec + "," + edit("true", "1") + "]", 0},
      {"top level object", rec, 0},
      {"record not an object", "[" + rec + ",1]", 0},
      {"not JSON", "[" + rec, 0},
      {"comment", "[" + rec + "]/* c */", 0},
  };
  for (const auto& c : cases) {
    auto got = parse_stored_cookies(c.text);
    // A refused text and an empty list both count as 0 here, so this table does not tell them
    // apart.
    EXPECT_EQ(got ? static_cast<int>(got->size()) : 0, c.records) << c.what;
  }

  // A missing url is accepted and read as empty, the state that repair_stored_cookie rebuilds from
  // domain and path.
  auto no_url = parse_stored_cookies("[" + edit(R"("url":"https://icloud.com/",)", "") + "]");
  ASSERT_TRUE(no_url);
  EXPECT_EQ((*no_url)[0].url, "");
  EXPECT_EQ((*no_url)[0], (StoredCookie{"", "N", "V", ".icloud.com", "/", true, false, 1700000000, "lax"}));

  TempDir dir;
  EXPECT_FALSE(load_stored_cookies(dir.path / "missing.json"));
  EXPECT_FALSE(load_stored_cookies(dir.path));  // a folder
}

TEST(CookieStore, FilesAreOwnerOnlyWhateverTheUmask) {
  TempDir dir;
  // The mask belongs to the whole process. It is put back before the first ASSERT, since a failed
  // one leaves the test at once and later tests would run with mask 0.
  auto old_mask = ::umask(0);  // without explicit modes everything would come out 0666/0777
  auto path = dir.path / "a" / "b" / "cookies.json";
  auto written = write_stored_cookies(path, {cookie("N", ".icloud.com", "V")});
  auto reset_path = dir.path / "c" / "cookies.json";
  auto reset = reset_stored_cookies(reset_path);
  ::umask(old_mask);

  ASSERT_TRUE(written) << written.error();
  ASSERT_TRUE(reset) << reset.error();
  // Both levels were missing, so the outer folder must be private too, not just the one that holds
  // the file.
  EXPECT_EQ(mode_of(dir.path / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir.path / "c"), 0700u);
  EXPECT_EQ(mode_of(reset_path), 0600u);
  // Only cookies.json is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(CookieStore, WriteErrorsNameTheirStepAndNeverTheValue) {
  TempDir dir;
  const std::vector<StoredCookie> list = {cookie("N", ".icloud.com", "s3cr3t")};
  // No copy of the sign-in may stay beside the file after a failed save.
  auto only_entry = [](const fs::path& folder, const std::string& name) {
    // The full listing is compared, so a leftover under any name fails the check.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names == std::vector<std::string>{name};
  };

  // A regular file where a folder is needed makes folder creation fail for every user, including
  // root, which a permission-based set-up would not.
  write_all(dir.path / "file", "x");
  auto mkdir = write_stored_cookies(dir.path / "file" / "cookies.json", list);
  ASSERT_FALSE(mkdir);
  EXPECT_TRUE(mkdir.error().starts_with("mkdir: ")) << mkdir.error();
  auto reset_mkdir = reset_stored_cookies(dir.path / "file" / "cookies.json");
  ASSERT_FALSE(reset_mkdir);
  EXPECT_TRUE(reset_mkdir.error().starts_with("mkdir: ")) << reset_mkdir.error();

  fs::create_directories(dir.path / "r" / "cookies.json" / "busy");  // a non-empty folder cannot be replaced
  auto rename = write_stored_cookies(dir.path / "r" / "cookies.json", list);
  ASSERT_FALSE(rename);
  EXPECT_TRUE(rename.error().starts_with("rename: ")) << rename.error();
  EXPECT_TRUE(only_entry(dir.path / "r", "cookies.json"));

  // The same obstacle is reported under another step name here, because reset has its own error
  // prefix for the file.
  auto reset = reset_stored_cookies(dir.path / "r" / "cookies.json");
  ASSERT_FALSE(reset);
  EXPECT_TRUE(reset.error().starts_with("write cookies.json: ")) << reset.error();

  // A value the serialiser cannot write: nothing is written and the bytes stay out of the text.
  auto bad = write_stored_cookies(dir.path / "u" / "cookies.json", {cookie("N", ".icloud.com", "s3cr3t\xFF")});
  ASSERT_FALSE(bad);
  // The folder must exist by now, as is_empty throws on a missing path. So folders are created
  // before the value is found to be unwritable, and only the file is held back.
  EXPECT_TRUE(fs::is_empty(dir.path / "u"));
  // The byte 0xFF is never valid in UTF-8, which makes the value unwritable. Searching for "FF"
  // also catches a message that quotes the byte in hex.
  for (const auto& text : {mkdir.error(), rename.error(), bad.error()}) {
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_EQ(text.find("FF"), std::string::npos) << text;
  }
}

TEST(CookieStore, ConcurrentWritesStayWhole) {
  TempDir dir;
  auto path = dir.path / "cookies.json";
  // Each list has its own letter and length, from 4000 times 'a' up to 24000 times 'f'. A mixed or
  // partly overwritten file therefore matches none of them.
  std::vector<std::vector<StoredCookie>> lists;
  for (int t = 0; t < 6; ++t)
    lists.push_back({cookie("N" + std::to_string(t), ".icloud.com", std::string(4000 * (t + 1), 'a' + t))});

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      // Threads 2 and 5 reset on every fifth round, 6 times out of 30, and write otherwise; the
      // other four only write. The thread number is captured by value because the loop variable
      // goes on changing, while the shared objects outlive the threads thanks to the join.
      for (int i = 0; i < 30; ++i)
        if (!(t % 3 == 2 && i % 5 == 0 ? reset_stored_cookies(path) : write_stored_cookies(path, lists[t])))
          failures++;
    });
  for (auto& t : threads) t.join();

  EXPECT_EQ(failures, 0);
  auto text = read_all(path);
  // Which thread finishes last is open, so any single complete list or the empty array is a valid
  // end state.
  bool whole = text == "[]";
  for (const auto& l : lists) whole = whole || text == serialize_stored_cookies(l).value();
  EXPECT_TRUE(whole) << text.substr(0, 200);
}

TEST(CookieStore, PathAndMainlandHint) {
  TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
  shell::fake::reset();
  auto app = shell::fake::make_app();

  auto path = cookies_file_path(app);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir.path / "app.rolodeck.Rolodeck" / "cookies.json");

  struct {
    const char* what;
    std::vector<StoredCookie> file;
    bool hint;
  } cases[] = {
      {"mainland sign-in cookie", {cookie("a", ".icloud.com", "1"), cookie("X-APPLE-WEBAUTH-TOKEN", ".icloud.com.cn", "t")}, true},
      {"host under the mainland provider, dots and case",
       {cookie("x-apple-ds-web-session-token", "..Idmsa.APPLE.com.cn", "t")}, true},
      {"mainland cookies without sign-in", {cookie("a", ".icloud.com.cn", "1"), cookie("b", ".apple.com.cn", "2")}, false},
      {"global sign-in only", {cookie("X-APPLE-WEBAUTH-TOKEN", ".icloud.com", "t")}, false},
      {"look-alike domain", {cookie("X-APPLE-WEBAUTH-TOKEN", ".evilicloud.com.cn", "t")}, false},
      {"empty file", {}, false},
  };
  for (const auto& c : cases) {
    // Each write replaces the previous list, so no case sees cookies from the one before.
    ASSERT_TRUE(write_stored_cookies(*path, c.file));
    EXPECT_EQ(mainland_host_hint(app), c.hint ? std::optional<std::string>("www.icloud.com.cn") : std::nullopt)
        << c.what;
  }
  // A broken file, a missing file and, further down, an unknown folder all mean no hint, never an
  // error for the caller.
  write_all(*path, "{corrupt");
  EXPECT_FALSE(mainland_host_hint(app));
  fs::remove(*path);
  EXPECT_FALSE(mainland_host_hint(app));

  // This comes last because the cases above need a working data folder. The error carries the name
  // of the failed call in front of its message.
  shell::fake::fail("app_data_dir", "no home");
  auto no_path = cookies_file_path(app);
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error(), "app_data_dir: no home");
  EXPECT_FALSE(mainland_host_hint(app));
}
