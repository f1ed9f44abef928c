// Semantic versions: what parses, the text form, and precedence by SemVer 2.0.0.
#include <gtest/gtest.h>

#include "updates/version.hpp"

using namespace rolodeck::updates;

namespace {

// A text that does not parse is recorded as a failure and gives a default Version, so the calling
// test goes on. ASSERT_TRUE would not compile here, as it needs a function returning void.
Version v(const char* text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
  return parsed.value_or(Version{});
}

}  // namespace

TEST(Version, ParsesAndPrintsCanonically) {
  // Build metadata has to survive the round trip into text, although compare ignores it.
  for (const char* text : {"2.0.6", "0.0.0", "10.20.30", "1.0.0-alpha.1", "1.0.0-x-y-z.--", "1.0.0+build.5",
                           "1.0.0-rc.1+sha.5114f85"})
    EXPECT_EQ(to_string(v(text)), text);
}

TEST(Version, RejectsWhatIsNotSemver) {
  // The last text needs more than 64 bits, whose largest value is 18446744073709551615, and is
  // refused rather than wrapped. A leading v is refused here too; parse_release_version skips it.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                           "1.2.3+", "1.2.3+a..b", "v1.2.3", "1.2.3-a$b", " 1.2.3", "-1.2.3", "1.2.x",
                           "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_version(text)) << text;
}

TEST(Version, ReleaseVersionsMaySkipLeadingVs) {
  EXPECT_EQ(to_string(*parse_release_version("v2.0.7")), "2.0.7");
  EXPECT_EQ(to_string(*parse_release_version("vvv2.0.7-beta.1")), "2.0.7-beta.1");
  EXPECT_FALSE(parse_release_version("V2.0.7"));
  // Nothing is left to parse once the v is skipped.
  EXPECT_FALSE(parse_release_version("v"));
}

TEST(Version, PrecedenceFollowsSemver) {
  // Each is lower than the next (the SemVer 2.0.0 example chain, then numbers).
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "1.10.0", "2.0.0-0", "2.0.0"};
  // Neighbours are compared in both directions, 12 pairs from 13 entries, so an order that holds
  // one way only would fail.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_TRUE(compare(v(chain[i]), v(chain[i + 1])) < 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_TRUE(compare(v(chain[i + 1]), v(chain[i])) > 0) << chain[i + 1] << " > " << chain[i];
  }
  // Numeric identifiers compare as numbers, below alphanumeric ones.
  EXPECT_TRUE(compare(v("1.0.0-2"), v("1.0.0-10")) < 0);
  EXPECT_TRUE(compare(v("1.0.0-999"), v("1.0.0-a")) < 0);
}

TEST(Version, NewerMeansStrictlyGreater) {
  // A pre-release ranks below its own release but above the release before: 2.0.6, then
  // 2.0.7-beta.1, then 2.0.7.
  EXPECT_TRUE(is_newer(v("2.0.7-beta.1"), v("2.0.6")));
  EXPECT_FALSE(is_newer(v("2.0.7-beta.1"), v("2.0.7")));
  EXPECT_FALSE(is_newer(v("2.0.6"), v("2.0.6")));
  EXPECT_FALSE(is_newer(v("2.0.5"), v("2.0.6")));
  // Build metadata plays no part in precedence: a repackaged 2.0.6 is 2.0.6.
  EXPECT_FALSE(is_newer(v("2.0.6+deb1"), v("2.0.6")));
  EXPECT_FALSE(is_newer(v("2.0.6"), v("2.0.6+deb1")));
  EXPECT_FALSE(is_newer(v("2.0.6+2"), v("2.0.6+1")));
  EXPECT_TRUE(compare(v("2.0.6+2"), v("2.0.6+1")) == 0);
  EXPECT_TRUE(is_newer(v("2.0.7+deb1"), v("2.0.6+deb9")));
  EXPECT_FALSE(is_newer(v("2.0.6+999"), v("2.0.7")));
}
