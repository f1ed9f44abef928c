/*
 * Checks and decodes UTF-8 one sequence at a time and does small ASCII work on strings. is_utf8
 * steps through the text by the lengths utf8_sequence gives.
 */
#include "shell/common/text.hpp"

#include <algorithm>

namespace shell {

// Gives the length in bytes, or 0 at the end of the text and for a malformed sequence; `out` is
// written only on success.
std::size_t utf8_sequence(std::string_view text, std::size_t at, char32_t* out) {
  if (at >= text.size()) return 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  unsigned char lead = byte(0);
  std::size_t len = 0;
  char32_t c = 0;
  // Bounds of the second byte, which rule out overlong forms and surrogates.
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 could only start overlong forms, and F5 upward would pass U+10FFFF, so both fall to
  // the last branch.
  if (lead < 0x80) {
    if (out != nullptr) *out = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(k);
    if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return 0;
    // Each further byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC, the euro sign.
    c = (c << 6) | (b & 0x3F);
  }
  if (out != nullptr) *out = c;
  return len;
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto len = utf8_sequence(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Bytes outside A to Z stay as they are, whatever the locale, so UTF-8 text remains valid.
std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

std::string_view strip_leading_dots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  return text;
}

}  // namespace shell
