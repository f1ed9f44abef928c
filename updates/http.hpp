// HTTPS GET through libcurl, bounded in size and time, so that a hostile or
// broken feed can neither hang a check nor fill memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "updates/buffer.hpp"

namespace rolodeck::updates {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpLimits {
  std::size_t max_bytes = 1 << 20;
  std::chrono::seconds connect{30};
  std::chrono::seconds stall{30};  // no byte received for this long ends the transfer
  std::chrono::seconds total{0};   // 0: no overall bound
};

struct HttpRequest {
  std::string url;
  Headers headers;     // added headers; an Accept among them replaces `accept`
  std::string accept;  // the default Accept value
  std::string user_agent;
  HttpLimits limits;
  // When body_write is set, a 2xx body goes there piece by piece as it
  // arrives instead of into the response (a large download never sits in
  // memory), and the body of any other status is dropped. body_begin, when
  // set, comes first, with the announced length (Content-Length) if any. An
  // error from either ends the transfer with that error.
  std::function<std::expected<void, std::string>(std::optional<std::size_t> announced)> body_begin;
  std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)> body_write;
  // The proxy to go through: "" for none, a URI ("http://host:port",
  // "socks5://host:port") for one; unset: libcurl's own rule (the
  // environment's http_proxy and friends).
  std::optional<std::string> proxy;
  // A CA bundle to trust instead of the system's (tests only).
  std::optional<std::filesystem::path> ca_file;
};

struct HttpResponse {
  long status = 0;
  std::string reason;  // the status line's reason phrase, or the standard one
  ByteBuffer body;
};

constexpr std::size_t manifest_max_bytes = std::size_t{1} << 20;
constexpr std::size_t installer_max_bytes = std::size_t{1} << 30;

// libcurl's and the TLS library's set-up, once. The program calls it at start,
// on the main thread, before any check's thread: a set-up still running on a
// check's thread when the program ends would meet the libraries' clean-up.
// http_get calls it too.
void global_init();

// Only https, also for every redirect. Errors start with "http: ".
std::expected<HttpResponse, std::string> http_get(const HttpRequest& request);

}  // namespace rolodeck::updates
