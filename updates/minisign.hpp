// minisign signatures, verified as minisign itself does: strict parsing of the
// public key and the signature file, key id match, the file's signature
// (prehashed BLAKE2b-512 or legacy), then the global signature over the
// signature and its trusted comment.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rolodeck::updates {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": over BLAKE2b-512 of the file; "Ed": over the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// BLAKE2b-512 of a file fed piece by piece, for the prehashed form: a download
// hashes each piece as it arrives, while it is still in the cache.
class Prehash {
 public:
  Prehash();
  void update(std::span<const std::uint8_t> piece);
  std::array<std::uint8_t, 64> final();

 private:
  alignas(64) std::array<std::uint8_t, 384> state_{};  // crypto_generichash_state
};

// The key id as minisign prints it (upper-case hex, most significant byte first).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// From the text of a .pub file.
std::expected<MinisignKey, std::string> parse_public_key(std::string_view text);
// From the text of a .minisig file.
std::expected<MinisignSignature, std::string> parse_signature(std::string_view text);

// The key from the updater's form: Base64 of the .pub file's text.
std::expected<MinisignKey, std::string> parse_public_key_base64(std::string_view pubkey_base64);

// What can be checked before the signed file is read: the signature was made
// with this key, and its trusted comment is the one the key signed. Gives the
// trusted comment. verify() checks this too.
std::expected<std::string, std::string> verify_trusted_comment(const MinisignKey& key, const MinisignSignature& sig);

// Checks the data against the signature; gives the verified trusted comment.
// `prehash`, when given, is the BLAKE2b-512 of exactly `data` (it saves a
// second pass over a large file); the legacy form always reads `data`.
std::expected<std::string, std::string> verify(const MinisignKey& key, const MinisignSignature& sig,
                                               std::span<const std::uint8_t> data,
                                               const std::optional<std::array<std::uint8_t, 64>>& prehash = std::nullopt);

// The updater's form: both key and signature are Base64 of their files' text.
// Nothing is written anywhere; gives the verified trusted comment.
std::expected<std::string, std::string> verify_base64(
    std::string_view pubkey_base64, std::string_view signature_base64, std::span<const std::uint8_t> data,
    const std::optional<std::array<std::uint8_t, 64>>& prehash = std::nullopt);

// The same with the signature file's own text (the form handed to the
// installing side as a file).
std::expected<std::string, std::string> verify_signature_file(
    std::string_view pubkey_base64, std::string_view signature_text, std::span<const std::uint8_t> data,
    const std::optional<std::array<std::uint8_t, 64>>& prehash = std::nullopt);

// Whether a signature (the feed's Base64 of its file) signs the file's
// BLAKE2b-512 digest: only then is the digest worth taking while the file
// arrives. A legacy signature signs the file itself, which the check reads
// whole, so a digest taken for it would be a pass over the file for nothing.
// None when the signature cannot be read (the check says why).
std::optional<bool> signs_digest(std::string_view signature_base64);

// Strict Base64 (standard alphabet, padding, nothing else), as the feed
// carries the signature file.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// The value of a "<name>:" field of a trusted comment, if it has one.
std::optional<std::string> trusted_comment_field(std::string_view trusted_comment, std::string_view name);
// The "version:" field.
std::optional<std::string> trusted_comment_version(std::string_view trusted_comment);


}  // namespace rolodeck::updates
