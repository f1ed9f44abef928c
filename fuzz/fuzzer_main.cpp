// One libFuzzer program per check; FUZZ_TARGET names it (see checks.hpp).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto fault = rolodeck::fuzz::FUZZ_TARGET(input)) {
    std::fprintf(stderr, "fault: %s\n", fault->c_str());
    std::abort();
  }
  return 0;
}
