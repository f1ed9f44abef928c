/*
 * Parses minisign keys and signature files and checks them with libsodium. verify_base64 unwraps
 * the signature and hands its text to verify_signature_file, which parses key and signature and
 * calls verify. verify compares the key ids, checks the file's signature and ends in
 * verify_trusted_comment, so a comment it returns has passed both signature checks. Base64 occurs
 * at two levels: around a whole file's text, and on the key and signature lines within it.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "shell/common/text.hpp"

namespace rolodeck::updates {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// Both limits count bytes of the whole line, prefix included.
constexpr std::size_t comment_max = 1024;
constexpr std::size_t trusted_comment_max = 8192;

std::unexpected<std::string> bad(std::string text) { return std::unexpected(std::move(text)); }

bool sodium_ready() {
  // sodium_init gives 0 the first time and 1 when the library was already set up; only a negative
  // result is a failure.
  static const bool ok = sodium_init() >= 0;  // thread-safe, idempotent
  return ok;
}

// Strict Base64 (standard alphabet, padding, nothing else).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Three bytes for each group of four characters, and three spare for a partial group: the 56
  // characters of a key line get 45 bytes and use 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder can report success after stopping at a character it does not
  // know, so the text counts as Base64 only if the end pointer reached its last character.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The file's lines without their line ends ("\n" or "\r\n"); the last line
// may lack its line feed. Gives none when more than `count` lines hold text.
std::optional<std::vector<std::string_view>> lines(std::string_view text, std::size_t count) {
  // The views point into the caller's text and are valid only as long as it is.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto at = text.find('\n');
    auto line = text.substr(0, at);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // A final line feed leaves the text empty and ends the loop, so "a\nb\n" gives two lines, not
    // three.
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  while (out.size() > count && out.back().empty()) out.pop_back();
  // Surplus blank lines at the end are gone by now, so a difference means too few lines or text
  // after the last expected one.
  if (out.size() != count) return std::nullopt;
  return out;
}

}  // namespace

// The header holds the state as plain bytes and does not include sodium.h; this check keeps the
// casts below within those bytes.
static_assert(sizeof(crypto_generichash_state) <= 384, "Prehash::state_ is too small");

Prehash::Prehash() {
  (void)sodium_ready();
  // No key is used. The output length is part of what BLAKE2b hashes, so the 64 bytes set here
  // must match the size that final() asks for.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0,
                          crypto_generichash_BYTES_MAX);
}

void Prehash::update(std::span<const std::uint8_t> piece) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()), piece.data(), piece.size());
}

// Finishing spends the state: one Prehash gives one digest, and no piece may be added afterwards.
std::array<std::uint8_t, 64> Prehash::final() {
  std::array<std::uint8_t, 64> digest{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), digest.data(), digest.size());
  return digest;
}

// As minisign prints it in a key's comment: the little-endian number in upper
// case hex, without leading zeros.
std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::uint64_t value = 0;
  // Starting at the last byte makes it the most significant: an id of 34 12 and six zero bytes
  // becomes 0x1234 and prints as "1234". The buffer holds 16 digits and the terminator.
  for (int i = 7; i >= 0; --i) value = (value << 8) | id[i];
  char out[17];
  std::snprintf(out, sizeof out, "%" PRIX64, value);
  return out;
}

std::expected<MinisignKey, std::string> parse_public_key(std::string_view text) {
  auto l = lines(text, 2);
  if (!l) return bad("public key: expected a comment line and a key line");
  if (!(*l)[0].starts_with(untrusted_prefix) || (*l)[0].size() > comment_max)
    return bad("public key: the first line must start with \"untrusted comment: \"");
  auto raw = base64_decode((*l)[1]);
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key itself.
  if (!raw || raw->size() != 42) return bad("public key: the key line is not a Base64 minisign key");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return bad("public key: unsupported signature algorithm");
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
  return key;
}

std::expected<MinisignSignature, std::string> parse_signature(std::string_view text) {
  auto l = lines(text, 4);
  if (!l) return bad("signature: expected four lines (comment, signature, trusted comment, global signature)");
  if (!(*l)[0].starts_with(untrusted_prefix) || (*l)[0].size() > comment_max)
    return bad("signature: the first line must start with \"untrusted comment: \"");
  auto raw = base64_decode((*l)[1]);
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!raw || raw->size() != 74) return bad("signature: the signature line is not a Base64 minisign signature");
  MinisignSignature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return bad("signature: unsupported signature algorithm");
  }
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  if (!(*l)[2].starts_with(trusted_prefix) || (*l)[2].size() > trusted_comment_max)
    return bad("signature: the third line must start with \"trusted comment: \"");
  // Kept without its prefix, because verify_trusted_comment feeds this text unchanged into the
  // globally signed message.
  sig.trusted_comment = std::string((*l)[2].substr(trusted_prefix.size()));
  auto global = base64_decode((*l)[3]);
  if (!global || global->size() != 64) return bad("signature: the global signature is not Base64 of 64 bytes");
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

std::expected<std::string, std::string> verify_trusted_comment(const MinisignKey& key, const MinisignSignature& sig) {
  if (!sodium_ready()) return bad("signature: libsodium could not be initialised");
  // Repeated from verify, since this function can also be called on its own before the file is
  // there.
  if (sig.key_id != key.key_id)
    return bad("signature: made with key " + key_id_text(sig.key_id) + ", but the public key is " +
               key_id_text(key.key_id));
  // The global signature covers the file's signature and the trusted comment,
  // so neither can be swapped.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  // The message is the 64 bare signature bytes followed by the comment, so a comment of 30 bytes
  // makes 94. The algorithm and key id are not part of it.
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                  key.public_key.data()) != 0)
    return bad("signature: the trusted comment does not match the global signature");
  return sig.trusted_comment;
}

std::expected<std::string, std::string> verify(const MinisignKey& key, const MinisignSignature& sig,
                                               std::span<const std::uint8_t> data,
                                               const std::optional<std::array<std::uint8_t, 64>>& prehash) {
  if (!sodium_ready()) return bad("signature: libsodium could not be initialised");
  // Comparing ids first lets a signature made with another key be reported as that, not as a file
  // that does not match.
  if (sig.key_id != key.key_id)
    return bad("signature: made with key " + key_id_text(sig.key_id) + ", but the public key is " +
               key_id_text(key.key_id));

  int rc = 0;
  if (sig.prehashed) {
    std::array<std::uint8_t, 64> digest{};
    if (prehash) {
      // The digest is taken as given and `data` is not read in this case, so a digest of other
      // bytes would give a verdict on those bytes.
      digest = *prehash;
    } else {
      Prehash hash;
      hash.update(data);
      digest = hash.final();
    }
    rc = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.public_key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.public_key.data());
  }
  if (rc != 0) return bad("signature: the signature does not match the file");
  return verify_trusted_comment(key, sig);
}

std::expected<std::string, std::string> verify_base64(std::string_view pubkey_base64,
                                                      std::string_view signature_base64,
                                                      std::span<const std::uint8_t> data,
                                                      const std::optional<std::array<std::uint8_t, 64>>& prehash) {
  // sig_bytes owns the text that sig_text views, and it lives until the call below has returned.
  auto sig_bytes = base64_decode(signature_base64);
  if (!sig_bytes) return bad("signature: not valid Base64; it must be the Base64 text of the signature file");
  std::string_view sig_text(reinterpret_cast<const char*>(sig_bytes->data()), sig_bytes->size());
  return verify_signature_file(pubkey_base64, sig_text, data, prehash);
}

std::expected<MinisignKey, std::string> parse_public_key_base64(std::string_view pubkey_base64) {
  auto key_bytes = base64_decode(pubkey_base64);
  if (!key_bytes) return bad("public key: not valid Base64");
  std::string_view key_text(reinterpret_cast<const char*>(key_bytes->data()), key_bytes->size());
  if (!shell::is_utf8(key_text)) return bad("public key: the decoded key is not UTF-8 text");
  // The parsed key holds copies in its own arrays, so it may outlive key_bytes.
  auto key = parse_public_key(key_text);
  if (!key) return bad(key.error());
  return key;
}

std::expected<std::string, std::string> verify_signature_file(
    std::string_view pubkey_base64, std::string_view signature_text, std::span<const std::uint8_t> data,
    const std::optional<std::array<std::uint8_t, 64>>& prehash) {
  // The key is read first, so when both are faulty the error names the key.
  auto key = parse_public_key_base64(pubkey_base64);
  if (!key) return std::unexpected(key.error());
  if (!shell::is_utf8(signature_text))
    return bad("signature: the signature could not be decoded as UTF-8 text; it must be the Base64 text of the signature file");
  auto sig = parse_signature(signature_text);
  if (!sig) return bad(sig.error());
  return verify(*key, *sig, data, prehash);
}

// Only parses: no key is involved, so an answer says how the signature was made, not that it is
// valid.
std::optional<bool> signs_digest(std::string_view signature_base64) {
  auto raw = base64_decode(signature_base64);
  if (!raw) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(raw->data()), raw->size());
  if (!shell::is_utf8(text)) return std::nullopt;
  auto sig = parse_signature(text);
  if (!sig) return std::nullopt;
  return sig->prehashed;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) { return base64_decode(text); }

std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view name) {
  // Fields are separated by tabs or spaces: "timestamp:... file:... version:2.0.7".
  while (!comment.empty()) {
    auto at = comment.find_first_of("\t ");
    auto field = comment.substr(0, at);
    // The size test guarantees that field[name.size()] exists. In "version:2.0.7" index 7 is the
    // colon and the value starts at 8; "versions:1" has an 's' there and does not match.
    // "version:" gives an empty value, not none, and the first match wins.
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':')
      return std::string(field.substr(name.size() + 1));
    if (at == std::string_view::npos) break;
    // Two separators in a row leave an empty field, which cannot match and is stepped over.
    comment.remove_prefix(at + 1);
  }
  return std::nullopt;
}

std::optional<std::string> trusted_comment_version(std::string_view comment) {
  return trusted_comment_field(comment, "version");
}

}  // namespace rolodeck::updates
