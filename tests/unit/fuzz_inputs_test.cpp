// The fuzzers' checks over their seeds and over every input a fuzzer once
// broke the program with (fuzz/regressions/<name>/), so that a fixed fault
// stays fixed without a fuzzing build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/checks.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path fuzz_dir = fs::path(ROLODECK_SOURCE_DIR) / "fuzz";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(FuzzInputs, SeedsAndRegressionsPassTheirChecks) {
  for (const auto& target : rolodeck::fuzz::targets) {
    int seeds = 0;
    for (const char* kind : {"corpus", "regressions"}) {
      fs::path dir = fuzz_dir / kind / target.name;
      if (!fs::exists(dir)) continue;
      for (const auto& entry : fs::directory_iterator(dir)) {
        if (kind == std::string("corpus")) ++seeds;
        auto fault = target.check(read_file(entry.path()));
        EXPECT_FALSE(fault) << entry.path() << ": " << *fault;
      }
    }
    EXPECT_GT(seeds, 0) << "no seeds for " << target.name << " in " << fuzz_dir;
  }
}
