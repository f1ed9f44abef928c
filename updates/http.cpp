/*
 * Fetches one URL over HTTPS with libcurl, blocking the calling thread until the answer is in or
 * the transfer has failed. The body is gathered in memory or, when the request has a body_write,
 * handed on piece by piece. A Transfer on the stack of http_get is the state its callbacks share:
 * on_header sees each status line before the body that follows it, on_body takes the data, and
 * on_progress watches for silence. A callback can only stop the transfer, so it leaves the reason
 * in the Transfer, which http_get reads once libcurl returns.
 */
#include "updates/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <mutex>

namespace rolodeck::updates {

namespace {

// In UTC; "?" when the clock cannot be read or formatted, so the message that uses it still gets
// built.
std::string todays_date() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  char text[32];
  if (::gmtime_r(&now, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d", &parts) == 0) return "?";
  return text;
}

using Clock = std::chrono::steady_clock;


// Stands in when the status line carried no phrase, as under HTTP/2; a status not listed gives an
// empty string.
std::string standard_reason(long status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// Belongs to one http_get call and must outlive its transfer, since libcurl holds a bare pointer
// to it.
struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* curl = nullptr;
  HttpResponse response;
  bool too_big = false;
  bool no_memory = false;
  bool stalled = false;
  // Streaming (body_write): whether this response's body goes to the sink,
  // decided at its first piece; the sink's error when it refused one.
  std::optional<bool> to_sink;
  std::optional<std::string> sink_error;
  // Bytes handed to the sink: a body without a length (chunked) is bounded
  // only by this count, as libcurl checks the bound against an announced
  // length alone.
  std::uint64_t streamed = 0;
  // No real count is -1, so the first progress call always differs and starts the stall clock.
  curl_off_t last_received = -1;
  Clock::time_point last_progress = Clock::now();
};

// Returning any count but n makes libcurl end the transfer with a write error; each such return
// first records its cause.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::size_t n = size * count;
  auto& body = t->response.body;
  const HttpRequest& request = *t->request;
  if (request.body_write) {
    if (!t->to_sink) {
      long status = 0;
      curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
      // Only a 2xx body reaches the sink, so an error page is never written where the download
      // should go.
      t->to_sink = status >= 200 && status <= 299;
      if (*t->to_sink && request.body_begin) {
        curl_off_t length = -1;
        // Stays empty when the server names no length, which libcurl reports as -1.
        std::optional<std::size_t> announced;
        if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
          announced = static_cast<std::size_t>(length);
        if (auto ok = request.body_begin(announced); !ok) {
          t->sink_error = ok.error();
          return 0;
        }
      }
    }
    if (!*t->to_sink) return n;  // an error page: only its status is read
    // Subtracting from the bound cannot wrap, because streamed never passes it. With a bound of
    // 100 and 90 already streamed, a piece of 10 fits and one of 11 is refused before the sink
    // sees it.
    if (n > request.limits.max_bytes - t->streamed) {
      t->too_big = true;
      return 0;
    }
    t->streamed += n;
    if (auto ok = request.body_write({reinterpret_cast<const std::uint8_t*>(data), n}); !ok) {
      t->sink_error = ok.error();
      return 0;
    }
    return n;
  }
  if (n > request.limits.max_bytes - body.size()) {
    t->too_big = true;
    return 0;  // ends the transfer with a write error
  }
  if (!body.append(data, n)) {
    t->no_memory = true;
    return 0;
  }
  return n;
}

// Keeps the reason phrase of the last status line (redirects bring several).
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->response.reason.clear();
    if (!t->sink_error) t->to_sink.reset();  // a redirect's answer: the next one decides again
    // The phrase follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found", while
    // "HTTP/2 200 " leaves nothing and standard_reason fills in later.
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos) {
      auto reason = line.substr(second + 1);
      while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' '))
        reason.remove_suffix(1);
      t->response.reason = std::string(reason);
    }
  }
  return size * count;
}

// libcurl calls this about once a second even when nothing arrives, so silence is noticed too.
// Time without a change in the received count adds up, waiting for the first byte included; a
// non-zero return aborts the transfer.
int on_progress(void* p, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(p);
  auto now = Clock::now();
  if (received != t->last_received) {
    t->last_received = received;
    t->last_progress = now;
    return 0;
  }
  if (now - t->last_progress >= t->request->limits.stall) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Header names are case-insensitive, so "ACCEPT" counts as well.
bool is_accept(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "accept";
}

}  // namespace

void global_init() {
  // curl_global_init is not thread-safe; checks may start on several threads.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<HttpResponse, std::string> http_get(const HttpRequest& request) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("http: cannot create a transfer"));
  Transfer t;
  t.request = &request;
  t.curl = curl.get();

  // An Accept header given by the caller replaces request.accept, so that two are never sent.
  bool has_accept = std::any_of(request.headers.begin(), request.headers.end(),
                                [](const auto& h) { return is_accept(h.first); });
  curl_slist* raw = nullptr;
  for (const auto& [name, value] : request.headers) raw = curl_slist_append(raw, (name + ": " + value).c_str());
  if (!has_accept) raw = curl_slist_append(raw, ("Accept: " + request.accept).c_str());
  // libcurl does not copy the list: it has to live until the transfer is over.
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw);

  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");  // a redirect to http is an error
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file->c_str());
  // Without this, libcurl still follows the proxy variables of the environment.
  if (request.proxy) curl_easy_setopt(c, CURLOPT_PROXY, request.proxy->c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.limits.connect.count()));
  // Zero sets no limit on the whole transfer; the stall check still ends a silent one.
  if (request.limits.total.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.limits.total.count()));
  // A Content-Length above the bound fails before the body is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.limits.max_bytes));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads; no SIGALRM for timeouts
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Progress calls are off by default; without this line on_progress would never run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = curl_easy_perform(c);
  // The callbacks' reasons come before rc, which would only say that a write failed or a callback
  // aborted.
  if (t.sink_error) return std::unexpected(*t.sink_error);
  // Either on_body counted too much or libcurl refused the announced length; both give the same
  // message.
  if (t.too_big || rc == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected("http: " + request.url + ": the response is larger than " +
                           std::to_string(request.limits.max_bytes) + " bytes");
  if (t.no_memory) return std::unexpected("http: " + request.url + ": out of memory for the response");
  if (t.stalled)
    return std::unexpected("http: " + request.url + ": no data received for " +
                           std::to_string(request.limits.stall.count()) + " s");
  if (rc != CURLE_OK) {
    std::string why = error[0] ? std::string(error) : curl_easy_strerror(rc);
    // A certificate out of its dates is as often the machine's clock as the
    // site's: the log names the clock too.
    if (rc == CURLE_PEER_FAILED_VERIFICATION) why += "; the computer's date is " + todays_date();
    return std::unexpected("http: " + request.url + ": " + why);
  }
  // A status such as 404 is still a response, not an error: the caller has to check it. After
  // redirects this is the last answer's status.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
  if (t.response.reason.empty()) t.response.reason = standard_reason(t.response.status);
  return std::move(t.response);
}

}  // namespace rolodeck::updates
