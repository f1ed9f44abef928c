// What every part of the test harness says the same way: paths, times and
// the result of a step that can fail.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Status = std::expected<void, std::string>;

}  // namespace e2e
