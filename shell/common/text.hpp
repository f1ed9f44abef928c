// Small text helpers every part of the program shares: strict UTF-8, ASCII case
// folding, and the leading dots of a cookie domain.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// The length of the well-formed UTF-8 sequence that starts at text[at], with
// its code point in *out; 0 when the bytes there are not one (overlong forms,
// surrogates, values above U+10FFFF and cut-off sequences included).
std::size_t utf8_sequence(std::string_view text, std::size_t at, char32_t* out = nullptr);

// Whether the whole text is well-formed UTF-8.
bool is_utf8(std::string_view text);

// A-Z to a-z; every other byte as it is.
std::string ascii_lowercase(std::string_view text);

// "..icloud.com" -> "icloud.com".
std::string_view strip_leading_dots(std::string_view text);

}  // namespace shell
