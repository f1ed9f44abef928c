// What the stand-in web app saw: its request log, one JSON line a request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "harness/common.hpp"

namespace e2e {

struct Request {
  double time = 0;
  std::string method, host, path, query, cookie, user_agent;
};
std::vector<Request> read_requests(const fs::path& log);
// Seconds since the Unix epoch, as the request log writes them.
double wall_time();
bool has_cookie(const Request& r, std::string_view name);
}  // namespace e2e
