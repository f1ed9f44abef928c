/*
 * Answers the requests of a heavy contacts page: the document and static files come from a
 * directory, the contact data from a script generated in memory. serve picks the branch by path
 * and returns whether it has answered. The script and the files go out through cacheable, which
 * hashes the body into a tag and replies 304 when the request names that same tag. The script is
 * built once per process; files are read anew on each request.
 */
#include "stand_in_heavy.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace e2e::heavy {
namespace {

namespace fs = std::filesystem;

constexpr int kContacts = 5000;

// The same address book every time: a start that finds it in the cache must
// get the same bytes and the same tag.
std::string contacts_script() {
  static const std::array<const char*, 16> first = {"Anna", "Ben",   "Chloé", "David", "Emma",  "Farid", "Grace", "Hiro",
                                                    "Ines", "Jonas", "Kira",  "Liam",  "Maya",  "Noah",  "Olga",  "Pavel"};
  static const std::array<const char*, 16> last = {"Adler", "Brown",  "Castillo", "Dubois",  "Eriksen", "Fischer",
                                                   "García", "Hansen", "Ivanova",  "Jensen",  "Kowalski", "Larsen",
                                                   "Müller", "Nakamura", "O'Brien", "Petrov"};
  static const std::array<const char*, 8> company = {"Northwind", "Contoso", "Initech", "Globex",
                                                     "Umbrella",  "Hooli",   "Vandelay", "Acme"};
  static const std::array<const char*, 8> city = {"Berlin", "Lyon", "Osaka", "Porto", "Oslo", "Quito", "Perth", "Graz"};
  std::uint32_t seed = 12345;
  // Unsigned arithmetic wraps at 32 bits. Table lookups take the top bits: >> 28 leaves 0 to 15
  // for 16 names, >> 29 leaves 0 to 7 for 8 companies or cities, so a table's size and its shift
  // must change together.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  std::string out = "window.CONTACTS = [\n";
  for (int i = 0; i < kContacts; ++i) {
    std::string f = first[next() >> 28], l = last[next() >> 28];
    std::string note(120 + next() % 80, 'a' + static_cast<char>(i % 26));
    out += "{\"id\":" + std::to_string(i) + ",\"first\":\"" + f + "\",\"last\":\"" + l + "\",\"email\":\"" + f + "." +
           std::to_string(i) + "@example.org\",\"phone\":\"+49 30 " + std::to_string(1000000 + next() % 8999999) +
           "\",\"company\":\"" + company[next() >> 29] + "\",\"city\":\"" + city[next() >> 29] + "\",\"note\":\"" + note +
           "\"},\n";
  }
  // The last contact's trailing comma is valid in a JavaScript array and adds no element.
  out += "];\n";
  return out;
}

std::string etag_of(const std::string& body) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  // unsigned char keeps the bytes of "é" from being sign-extended into the hash.
  for (unsigned char c : body) h = (h ^ c) * 1099511628211ull;
  char text[24];
  std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(h));
  return text;
}

std::string content_type(const fs::path& p) {
  if (p.extension() == ".js") return "text/javascript";
  if (p.extension() == ".css") return "text/css";
  if (p.extension() == ".html") return "text/html";
  return "application/octet-stream";
}

bool read(const fs::path& file, std::string& body) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  body.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

// A static file of the web app: cacheable for a day, revalidated by its tag.
void cacheable(const httplib::Request& req, httplib::Response& res, const std::string& body, const std::string& type) {
  std::string tag = etag_of(body);
  // set_header adds to a multimap, so an earlier value would otherwise go out beside this one.
  res.headers.erase("Cache-Control");
  res.set_header("Cache-Control", "public, max-age=86400");
  res.set_header("ETag", tag);
  if (req.get_header_value("If-None-Match") == tag) {
    res.status = 304;
    return;
  }
  res.set_content(body, type);
}

}  // namespace

bool serve(const fs::path& dir, const httplib::Request& req, httplib::Response& res) {
  if (req.path == "/contacts" || req.path == "/contacts/") {
    std::string body;
    if (!read(dir / "contacts.html", body)) return false;
    res.set_content(body, "text/html");  // the document itself is never cached
    return true;
  }
  if (req.path == "/heavy/contacts-data.js") {
    // Built on the first request; initialising a static local is thread-safe.
    static const std::string script = contacts_script();
    cacheable(req, res, script, "text/javascript");
    return true;
  }
  if (!req.path.starts_with("/heavy/")) return false;
  fs::path rel = fs::path(req.path.substr(7)).lexically_normal();
  std::string body;
  // The empty test must precede *rel.begin(). An absolute path would replace dir in dir / rel, and
  // "a/../../x" normalises to "../x", so both get the 404.
  if (rel.empty() || rel.is_absolute() || *rel.begin() == ".." || !fs::is_regular_file(dir / rel) ||
      !read(dir / rel, body)) {
    res.status = 404;
    return true;
  }
  cacheable(req, res, body, content_type(rel));
  return true;
}

}  // namespace e2e::heavy
