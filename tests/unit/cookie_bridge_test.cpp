#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>

#include "shell/fake/fake.hpp"
#include "webhost/cookies/cookie_bridge.hpp"

using namespace rolodeck::cookies;
using shell::CookieStep;
using shell::SameSite;
namespace fake = shell::fake;

namespace {

StoredCookie record(std::string name, std::string same_site = "lax", std::string domain = ".icloud.com") {
  return StoredCookie{"", std::move(name), "v", std::move(domain), "/", true, false, 1'800'000'000, std::move(same_site)};
}

struct Bridge : testing::Test {
  shell::App app;
  shell::WebView view;
  void SetUp() override {
    fake::reset();
    app = fake::make_app();
    shell::WindowConfig config;
    config.label = "main";
    view = shell::webview(app, shell::create_window(app, config).value());
  }
  // Starts the write and runs the main loop until its answer.
  std::expected<int, std::string> apply(const std::vector<StoredCookie>& list,
                                        std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    auto out = start(list, wait);
    EXPECT_TRUE(fake::pump_until([&] { return out->has_value(); }));
    return out->value_or(std::unexpected(std::string("no answer")));
  }
  // Starts the write; the answer lands in the record once the main loop gives it.
  std::shared_ptr<std::optional<std::expected<int, std::string>>> start(const std::vector<StoredCookie>& list,
                                                                        std::chrono::milliseconds wait) {
    auto out = std::make_shared<std::optional<std::expected<int, std::string>>>();
    apply_cookies_to_webview(app, view, list, [out](std::expected<int, std::string> r) {
      EXPECT_FALSE(out->has_value()) << "answered twice";
      *out = std::move(r);
    }, wait);
    return out;
  }
  std::optional<shell::LiveCookie> jar_cookie(const std::string& name) {
    for (const auto& c : fake::cookies())
      if (c.name == name) return c;
    return std::nullopt;
  }
};

}  // namespace

TEST_F(Bridge, WritesEveryFieldWithTheExactSameSiteMapping) {
  struct {
    const char* text;
    SameSite kind;
  } rows[] = {{"none", SameSite::None},      {"no_restriction", SameSite::None}, {"strict", SameSite::Strict},
              {"lax", SameSite::Lax},        {"None", SameSite::Lax},            {"STRICT", SameSite::Lax},
              {"", SameSite::Lax},           {"no-restriction", SameSite::Lax}};
  std::vector<StoredCookie> list;
  for (const auto& r : rows) list.push_back(record(std::string("c_") + r.text, r.text));
  list[0].http_only = true, list[0].secure = false, list[0].path = "/p", list[0].expiration_date = 1'234'567'890;

  auto n = apply(list);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 8);
  for (const auto& r : rows) {
    auto c = jar_cookie(std::string("c_") + r.text);
    ASSERT_TRUE(c) << r.text;
    EXPECT_EQ(c->same_site, r.kind) << r.text;
  }
  auto first = jar_cookie("c_none").value();
  EXPECT_EQ(first.expires, 1'234'567'890);  // always an explicit expiry
  EXPECT_EQ(first.http_only, true);
  EXPECT_EQ(first.secure, false);
  EXPECT_EQ(first.path, "/p");
  EXPECT_EQ(first.domain, ".icloud.com");
  EXPECT_EQ(first.value, "v");
  EXPECT_EQ(jar_cookie("c_lax")->expires, 1'800'000'000);
}

TEST_F(Bridge, SkipsRecordsWithoutNameOrDomain) {
  auto n = apply({record(""), record("a"), record("b", "lax", "")});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 1);
  ASSERT_EQ(fake::cookies().size(), 1u);
  EXPECT_EQ(fake::cookies()[0].name, "a");

  fake::reset();
  SetUp();
  for (const auto& list : {std::vector<StoredCookie>{record("a", "lax", ""), record("b", "lax", "")},
                           std::vector<StoredCookie>{}}) {
    auto none = apply(list);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no cookies to apply");
  }
  EXPECT_TRUE(fake::cookies().empty());
}

TEST_F(Bridge, PartialFailureCountsTheRestAndLogsTheFirstFailure) {
  fake::fail_cookie_step("b", CookieStep::Create, "E_FAIL");
  fake::fail_cookie_step("d", CookieStep::SetSameSite, "E_INVALIDARG");
  testing::internal::CaptureStderr();
  auto n = apply({record("a"), record("b"), record("c"), record("d")});
  auto log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(log, "[cookies] webview2 applied 2, 2 failed (e.g. CreateCookie b: E_FAIL)\n");
  EXPECT_TRUE(jar_cookie("a") && jar_cookie("c"));
  EXPECT_FALSE(jar_cookie("b"));

  // All good: no log line.
  testing::internal::CaptureStderr();
  EXPECT_EQ(apply({record("a")}).value_or(-1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Bridge, AllFailedJoinsEveryStepInRecordOrder) {
  const std::pair<CookieStep, const char*> steps[] = {
      {CookieStep::AddOrUpdate, "AddOrUpdateCookie"}, {CookieStep::Create, "CreateCookie"},
      {CookieStep::SetExpires, "SetExpires"},         {CookieStep::SetHttpOnly, "SetIsHttpOnly"},
      {CookieStep::SetSecure, "SetIsSecure"},         {CookieStep::SetSameSite, "SetSameSite"}};
  std::vector<StoredCookie> list;
  std::string want;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    auto name = "n" + std::to_string(i);
    fake::fail_cookie_step(name, steps[i].first, "e" + std::to_string(i));
    list.push_back(record(name));
    want += (i ? "; " : "") + std::string(steps[i].second) + " " + name + ": e" + std::to_string(i);
  }
  list.insert(list.begin() + 2, record(""));  // skipped, not failed
  testing::internal::CaptureStderr();
  auto n = apply(list);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), want);
}

TEST_F(Bridge, StoreAndSchedulingErrorsPassThrough) {
  fake::fail("cookie_manager", "no manager");
  auto manager = apply({record("a")});
  ASSERT_FALSE(manager);
  EXPECT_EQ(manager.error(), "CookieManager: no manager");

  fake::fail("write_cookies", "webview gone");
  auto refused = apply({record("a")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "with_webview: webview gone");
}

TEST_F(Bridge, BoundedWait) {
  // The store drops the job without an answer: the bound answers, on the
  // main loop's clock, and only once it has passed.
  fake::hang_cookie_writes(true);
  auto dropped = start({record("a")}, std::chrono::seconds(20));
  fake::advance(std::chrono::milliseconds(19999));
  EXPECT_FALSE(dropped->has_value());
  fake::advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(dropped->has_value());
  ASSERT_FALSE(**dropped);
  EXPECT_EQ((*dropped)->error(), "cookie set wait: timed out after 20000 ms");
  fake::hang_cookie_writes(false);

  // The store answers after the caller gave up: the answer is dropped, the
  // cookies are still written, and the caller's records may be long gone.
  fake::hold_cookie_writes(true);
  std::shared_ptr<std::optional<std::expected<int, std::string>>> late;
  {
    std::vector<StoredCookie> list = {record("late")};
    late = start(list, std::chrono::milliseconds(30));
  }
  fake::advance(std::chrono::milliseconds(30));
  ASSERT_TRUE(late->has_value());
  ASSERT_FALSE(**late);
  EXPECT_TRUE((*late)->error().starts_with("cookie set wait: ")) << (*late)->error();
  testing::internal::CaptureStderr();
  EXPECT_EQ(fake::release_cookie_writes(), 1);
  EXPECT_EQ(fake::pump(), 1);  // the late answer, on the main thread, dropped
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(jar_cookie("late"));

  // An answer in time cancels the bound: nothing is left to fire.
  EXPECT_TRUE(apply({record("b")}));
  EXPECT_EQ(fake::pending_timers(), 0);
}

TEST_F(Bridge, RefusesOneByOneWhatACookieHeaderCannotCarry) {
  // cookies.json is the user's file: a record planted there must not turn
  // into another cookie, or carry bytes into the request, when put back.
  struct Case {
    std::string name;
    std::string value;
    const char* refusal;  // nullptr: written
  };
  const std::vector<Case> cases = {
      {"X-APPLE-WEBAUTH-USER", "\"v=1:s=0:d=12345\"", nullptr},  // quotes, colons and "=" in a value are fine
      {"spaced", "a b", nullptr},
      {"planted", "a; X-APPLE-WEBAUTH-TOKEN=planted", "the value holds a byte a Cookie header cannot carry (\\x3b)"},
      {"n;m", "v", "the name holds a byte a Cookie header cannot carry (\\x3b)"},
      {"a=b", "v", "the name holds a byte a Cookie header cannot carry (\\x3d)"},
      {"sp ace", "v", "the name holds a byte a Cookie header cannot carry (\\x20)"},
      {"esc\x1b[31m", "v", "the name holds a byte a Cookie header cannot carry (\\x1b)"},
      {"crlf", "v\r\nX-Injected: 1", "the value holds a byte a Cookie header cannot carry (\\x0d)"},
      {"nul", std::string("v\0w", 3), "the value holds a byte a Cookie header cannot carry (\\x00)"},
      {"del", "v\x7f", "the value holds a byte a Cookie header cannot carry (\\x7f)"},
      {"utf8", "caf\xc3\xa9", "the value holds a byte a Cookie header cannot carry (\\xc3)"},
      {"n\xc3\xa9", "v", "the name holds a byte a Cookie header cannot carry (\\xc3)"},
  };
  std::vector<StoredCookie> list;
  std::vector<std::string> refusals;
  for (const auto& c : cases) {
    auto r = record(c.name);
    r.value = c.value;
    list.push_back(r);
    if (c.refusal) refusals.push_back(c.refusal);
  }
  testing::internal::CaptureStderr();
  auto n = apply(list);
  auto log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2);
  std::vector<std::string> jar;
  for (const auto& c : fake::cookies()) jar.push_back(c.name + "=" + c.value);
  EXPECT_EQ(jar, (std::vector<std::string>{"X-APPLE-WEBAUTH-USER=\"v=1:s=0:d=12345\"", "spaced=a b"}));
  // The log names the first refused record as it can be read, escapes and all.
  EXPECT_EQ(log, "[cookies] webview2 applied 2, " + std::to_string(refusals.size()) +
                     " failed (e.g. CreateCookie planted: " + refusals[0] + ")\n");

  // Every record refused: each one's text, in record order.
  fake::reset();
  SetUp();
  auto none = apply({list[3], list[6]});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "CreateCookie n;m: " + refusals[1] + "; CreateCookie esc\\x1b[31m: " + refusals[4]);
  EXPECT_TRUE(fake::cookies().empty());
}

TEST_F(Bridge, AnExpiryPastTheStoresRangeIsClampedNotFailed) {
  // The only sign-in cookie, edited to expire at the end of 64 bits: written
  // with the latest expiry the store holds, so the restore does not fail
  // (and retry) over it.
  auto far = record("X-APPLE-WEBAUTH-TOKEN");
  far.expiration_date = std::numeric_limits<std::int64_t>::max();
  auto edge = record("edge");
  edge.expiration_date = latest_cookie_expiry;
  auto n = apply({far, edge});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(jar_cookie("X-APPLE-WEBAUTH-TOKEN").value().expires, latest_cookie_expiry);
  EXPECT_EQ(jar_cookie("edge").value().expires, latest_cookie_expiry);
  EXPECT_EQ(latest_cookie_expiry, 253402300799);  // 9999-12-31T23:59:59Z
}
