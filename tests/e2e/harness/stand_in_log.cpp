/*
 * Turns the request log into Request values in file order. Each read_requests call reads the whole
 * file again, so a test that polls it sees new requests.
 */
#include "harness/stand_in_log.hpp"

#include <sstream>

#include <nlohmann/json.hpp>

#include "harness/process.hpp"

namespace e2e {

std::vector<Request> read_requests(const fs::path& log) {
  std::vector<Request> out;
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;  // a line still being written
    // Missing keys take the defaults given here.
    out.push_back({j.value("time", 0.0), j.value("method", ""), j.value("host", ""), j.value("path", ""),
                   j.value("query", ""), j.value("cookie", ""), j.value("user_agent", "")});
  }
  return out;
}

double wall_time() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The leading "; " makes the name match whole: "b" is not found in "ab=1". An empty value, as in
// "b=; c=1", counts as no cookie.
bool has_cookie(const Request& r, std::string_view name) {
  std::string cookies = "; " + r.cookie;
  auto at = cookies.find("; " + std::string(name) + "=");
  if (at == std::string::npos) return false;
  auto value = at + 3 + name.size();
  return value < cookies.size() && cookies[value] != ';';
}

}  // namespace e2e
