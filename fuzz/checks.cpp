/*
 * Puts raw bytes through the program's parsers and returns a text for the first property that
 * fails. In four of the checks a refused input ends the run without a fault; an accepted one, or
 * the version inside a manifest, is turned back into text, parsed again and compared with the
 * first reading. The two minisign checks go on after a refusal, because the Base64 route must then
 * refuse too, and they measure against one fixed key, data and signature. The checks keep no state
 * of their own between calls.
 */
#include "fuzz/checks.hpp"

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/common/text.hpp"
#include "settings/settings.hpp"
#include "updates/attempt.hpp"
#include "updates/manifest.hpp"
#include "updates/minisign.hpp"
#include "webhost/cookies/cookie_bridge.hpp"
#include "webhost/cookies/cookie_store.hpp"

namespace rolodeck::fuzz {

namespace {

using namespace std::string_literals;

// A view of the same memory, not a copy, so the text behind `s` must outlive the span.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The encoded length from libsodium counts the closing NUL: 22 raw bytes give 33, of which 32 are
// kept. An empty input gives 1 and so an empty string.
std::string base64(std::string_view raw) {
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The key, data and signature the minisign checks verify against: the seeds in
// corpus/minisign_signature are this key's signatures of this data.
constexpr std::string_view fixed_key =
    "untrusted comment: minisign public key F8FC771C32A6BC34\n"
    "RWQ0vKYyHHf8+KRxwJDjyPh4bCDx0Gb+IyEMOx60H/dezygF97t0CWek\n";
constexpr std::string_view fixed_data = "rolodeck fuzz payload\n";
constexpr std::string_view fixed_signature =
    "untrusted comment: signature from minisign secret key\n"
    "RUQ0vKYyHHf8+LwmfPF2myzOIvxUCctVRcfznqRRfh+DHvlHcChbqg27roZhR5Icqo7QyjmdxVMh1oeQZSHvS12y0S7wxTdkKgk=\n"
    "trusted comment: timestamp:1765700000 file:rolodeck_2.0.7_amd64.deb version:2.0.7\n"
    "r2pSiC/SF1ulyV0v4V/cdpg25RRuqas/iYWPiFE7r3X9hBTpTpItG3BPiymWRyqo8RWyQMcJ1Aa/fXT2AE7RDQ==\n";

// Changes one bit of the middle byte and leaves the length alone, so only the content can make a
// signature fail. For fixed_data that is index 11 of 22, where "z" becomes "Z". The data must not
// be empty, as there would be no byte to change.
std::string flipped(std::string_view data) {
  std::string out(data);
  out[out.size() / 2] = static_cast<char>(out[out.size() / 2] ^ 0x20);
  return out;
}

}  // namespace

Fault check_settings(std::string_view input) {
  if (!shell::is_utf8(input)) return std::nullopt;  // load_settings refuses it before parsing
  auto read = settings::parse_settings(input);
  if (!read) return std::nullopt;
  // The comparison below starts from the value the program would hold: 0.2 becomes 0.35 and 0.94
  // becomes 1.0 before anything is written.
  read->opacity = settings::normalize_opacity(read->opacity);  // as load_settings does
  auto text = settings::settings_text(*read);
  if (!text) return "a record read from the file cannot be written: "s + text.error();
  auto again = settings::parse_settings(*text);
  if (!again) return "the written file does not read back:\n" + *text;
  if (settings::settings_to_json(*again) != settings::settings_to_json(*read))
    return "the written file reads back to another record:\n" + *text;
  // Equal records may still be spelt differently, since the JSON comparison takes 1 and 1.0 as
  // equal. A second save must leave the file byte for byte as it was.
  auto text_again = settings::settings_text(*again);
  if (!text_again || *text_again != *text) return "writing the read-back record gives another text:\n" + *text;
  return std::nullopt;
}

Fault check_cookies(std::string_view input) {
  auto read = cookies::parse_stored_cookies(input);
  if (!read) return std::nullopt;
  // The parser has to answer an empty list with nothing, so success without a single cookie is
  // already a fault.
  if (read->empty()) return "an empty list was taken as saved cookies"s;
  auto text = cookies::serialize_stored_cookies(*read);
  if (!text) return "cookies read from the file cannot be written: "s + text.error();
  auto again = cookies::parse_stored_cookies(*text);
  if (!again) return "the written file does not read back:\n" + *text;
  if (*again != *read) return "the written file reads back to other cookies:\n" + *text;

  // What is put back into the web view: the Cookie header of the records the
  // bridge lets through must split into exactly those names and values.
  std::vector<std::pair<std::string, std::string>> sent;
  std::string header;
  for (const auto& c : *read) {
    // A record held back here goes into neither `sent` nor `header`, which keeps the two in step
    // for the comparison after the split.
    if (cookies::cookie_header_problem(c.name, c.value)) continue;
    if (c.name.empty()) continue;
    sent.emplace_back(c.name, c.value);
    header += (header.empty() ? "" : "; ") + c.name + "=" + c.value;
  }
  std::vector<std::pair<std::string, std::string>> split;
  // An empty header is skipped, or it would count as one pair without "=". The bound is <= so that
  // a header ending in "; " still gives its empty last pair, which is then reported; after a
  // normal last pair `at` is two past the end and the loop stops.
  for (std::size_t at = 0; !header.empty() && at <= header.size();) {
    auto end = header.find("; ", at);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(at, end - at);
    // The first "=" divides the pair, so a value may hold more of them. A name may not: name "a=b"
    // with value "c" splits into "a" and "b=c", which differs from what was sent.
    auto eq = pair.find('=');
    if (eq == std::string::npos) return "a cookie let through splits without its \"=\": " + pair;
    split.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    at = end + 2;
  }
  if (split != sent) return "the cookies let through make a Cookie header that reads as others: " + header;
  // Printable ASCII passes, 0x20 to 0x7e; a tab, DEL or any byte of a non-ASCII character is a
  // fault.
  for (char ch : header)
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7f)
      return "a cookie let through carries a byte a header cannot: " + header;
  return std::nullopt;
}

// The date reader also gets the whole raw input, with its answer dropped, just to run it on text
// that need not be JSON.
Fault check_manifest(std::string_view input) {
  (void)updates::is_rfc3339(input);
  auto doc = nlohmann::json::parse(input, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  auto manifest = updates::manifest_from_json(doc);
  if (!manifest) return std::nullopt;

  const std::string version = updates::to_string(manifest->version);
  auto reread = updates::parse_version(version);
  if (!reread) return "the version's text form does not read back: " + version;
  // Build metadata plays no part in precedence, so the texts are compared whole.
  if (updates::compare(*reread, manifest->version) != 0 || updates::to_string(*reread) != version) return "the version's text form reads back to another: " + version;
  if (manifest->pub_date && !updates::is_rfc3339(*manifest->pub_date))
    return "a pub_date that is not RFC 3339 was taken: " + *manifest->pub_date;

  // Finding no entry for these two keys is fine; a chosen one must carry both things a download
  // needs.
  auto entry = updates::choose_platform(*manifest, {"linux-x86_64-deb", "linux-x86_64"});
  if (entry && (!entry->url || !entry->signature)) return "a platform without url or signature was chosen"s;
  return std::nullopt;
}

Fault check_attempt(std::string_view input) {
  auto read = updates::parse_attempt(input);
  if (!read) return std::nullopt;
  if (read->at < 0 || read->at > updates::latest_attempt_time)
    return "a time no run of the program writes was taken: " + std::to_string(read->at);
  const std::string text = updates::attempt_text(*read);
  auto again = updates::parse_attempt(text);
  if (!again || again->version != read->version || again->from != read->from || again->at != read->at)
    return "the written record reads back to another:\n" + text;
  // The pause in seconds, stated here on its own: a change to the program's pause has to be made
  // here too.
  const std::int64_t pause = 24 * 60 * 60;
  // Both edges of the pause and the extremes of the clock. For an attempt at 1000, the times 1000
  // to 87399 are blocked and 87400 is free, as are -1 and 0, when the clock was set back.
  for (std::int64_t now : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0}, read->at,
                           read->at + pause - 1, read->at + pause, std::numeric_limits<std::int64_t>::max()}) {
    bool blocked = updates::silent_retry_blocked(*read, read->version, read->from, now);
    // The order matters: `at` is not negative by now, so once now >= at holds the subtraction
    // cannot overflow, while the smallest time minus `at` could.
    if (blocked != (now >= read->at && now - read->at < pause))
      return "the pause after an attempt at " + std::to_string(read->at) + " is wrong at " + std::to_string(now);
  }
  return std::nullopt;
}

Fault check_minisign_key(std::string_view input) {
  auto key = updates::parse_public_key(input);
  if (key) {
    // minisign's form: the little-endian id in upper-case hex, no leading zeros.
    const std::string id = updates::key_id_text(key->key_id);
    std::uint64_t value = 0;
    // Byte 7 is the most significant, so the loop runs downwards: the bytes 34 12 followed by six
    // zeros give 0x1234.
    for (int i = 7; i >= 0; --i) value = (value << 8) | key->key_id[static_cast<std::size_t>(i)];
    char* end = nullptr;
    // The length and digit tests come before strtoull, which would itself take leading blanks, a
    // sign or "0x"; at most 16 hex digits also fit 64 bits.
    if (id.empty() || id.size() > 16 || id.find_first_not_of("0123456789ABCDEF") != std::string::npos ||
        std::strtoull(id.c_str(), &end, 16) != value || *end != '\0')
      return "the key id's text is not the id: " + id;
  }

  // Any key that verifies the fixed signature must be the fixed key.
  auto comment = updates::verify_base64(base64(input), base64(fixed_signature), bytes(fixed_data));
  if (comment) {
    auto fixed = updates::parse_public_key(fixed_key);
    // A missing `key` here means the Base64 route took a key that the direct parse refused.
    if (!key || key->public_key != fixed->public_key || key->key_id != fixed->key_id)
      return "another key verified the fixed signature"s;
  }
  return std::nullopt;
}

// An input that verifies is no fault in itself, as the seeds hold real signatures of fixed_data.
// The faults are a signature that fits the altered data, a wrong comment given back, and two
// routes that disagree.
Fault check_minisign_signature(std::string_view input) {
  auto key = updates::parse_public_key(fixed_key);
  if (!key) return "the fixed key does not parse: " + key.error();
  const std::string other_data = flipped(fixed_data);

  auto sig = updates::parse_signature(input);
  // Stays false when the input does not parse, so the Base64 route below must then refuse it as
  // well.
  bool accepted = false;
  if (sig) {
    (void)updates::trusted_comment_version(sig->trusted_comment);
    auto comment = updates::verify(*key, *sig, bytes(fixed_data));
    accepted = comment.has_value();
    if (comment && *comment != sig->trusted_comment) return "the verified comment is not the signature's"s;
    if (updates::verify(*key, *sig, bytes(other_data))) return "a signature verified two different files"s;
  }
  // The feed's form must agree with the file's, except that it takes only
  // UTF-8 text (the untrusted comment is not signed, so a file with a stray
  // byte there still verifies as a file).
  const std::string key_b64 = base64(fixed_key);
  auto via_base64 = updates::verify_base64(key_b64, base64(input), bytes(fixed_data));
  if (via_base64 && !shell::is_utf8(input)) return "the Base64 form took a signature that is not UTF-8"s;
  if (shell::is_utf8(input) && via_base64.has_value() != accepted)
    return "the Base64 form and the file's form disagree"s;
  // The input itself taken as the feed's Base64 text.
  if (updates::verify_base64(key_b64, input, bytes(fixed_data)) &&
      updates::verify_base64(key_b64, input, bytes(other_data)))
    return "a Base64 signature verified two different files"s;
  return std::nullopt;
}

}  // namespace rolodeck::fuzz
