// update-attempt.json: the record of the last hand-off, as the next start
// reads it, and the pause it puts on a silent check. The file is the user's:
// any number can be in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>

#include "unit/support/temp_data_home.hpp"
#include "updates/attempt.hpp"

namespace fs = std::filesystem;
using namespace rolodeck::updates;

namespace {

constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t day = 24 * 60 * 60;

}  // namespace

TEST(UpdateAttempt, ATimeOutOfRangeIsNoRecord) {
  struct Case {
    const char* at;  // as written in the file
    bool taken;
  };
  const Case cases[] = {
      {"-9223372036854775808", false},
      {"-1", false},
      {"253402300800", false},          // past year 9999
      {"9223372036854775807", false},
      {"18446744073709551615", false},  // read as an unsigned number
      {"0", true},
      {"1765700000", true},
      {"253402300799", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    TempDataHome home("updates-attempt-test");
    std::ofstream(attempt_file(home.dir)) << R"({"version":"2.0.7","from":"2.0.6","at":)" << c.at << "}\n";
    auto record = load_attempt(home.dir);
    EXPECT_EQ(record.has_value(), c.taken);
    if (record && c.taken) {
      EXPECT_EQ(std::to_string(record->at), c.at);
    }
  }
}

TEST(UpdateAttempt, TheSilentPauseHoldsADayAndSurvivesExtremeTimes) {
  const std::int64_t now = 1765700000;
  struct Case {
    std::int64_t at;
    std::int64_t now;
    bool blocked;
  };
  const Case cases[] = {
      {now, now, true},
      {now - day + 1, now, true},
      {now - day, now, false},
      {now + 60, now, false},  // the clock was set back since
      // Neither overflows (UBSan would stop the test here), nor blocks.
      {int64_min, now, false},
      {int64_min, int64_max, false},
      {0, int64_max, false},
      {int64_max, int64_min, false},
      {now, int64_min, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.at) + " at " + std::to_string(c.now));
    EXPECT_EQ(silent_retry_blocked({"2.0.7", "2.0.6", c.at}, "2.0.7", "2.0.6", c.now), c.blocked);
  }
  EXPECT_FALSE(silent_retry_blocked({"2.0.7", "2.0.6", now}, "2.0.8", "2.0.6", now));
  EXPECT_FALSE(silent_retry_blocked({"2.0.7", "2.0.6", now}, "2.0.7", "2.0.5", now));
}
