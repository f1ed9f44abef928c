// minisign verification against files signed by Debian's minisign at test time.
#include <gtest/gtest.h>

#include "shell/common/text.hpp"

#include "unit/support/signing.hpp"
#include "updates/minisign.hpp"

using namespace rolodeck::updates;

namespace {

// The span points into the string's own storage, so the string has to outlive it. A temporary
// works only within the full expression that makes it.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Flips one bit of the character at `at` in line `line` of the text, keeping
// it inside the Base64 alphabet where the line is Base64.
std::string flip(std::string text, int line, std::size_t at) {
  std::size_t start = 0;
  for (int i = 0; i < line; ++i) start = text.find('\n', start) + 1;
  char& c = text[start + at];
  c = c == 'A' ? 'B' : 'A';
  return text;
}

struct Minisign : testing::Test {
  static inline signing::KeyPair* key = nullptr;
  static inline signing::KeyPair* other = nullptr;
  static inline std::string file;
  static inline std::string prehashed, legacy;

  static void SetUpTestSuite() {
    key = new signing::KeyPair();
    other = new signing::KeyPair();
    file = std::string(100000, '\0');
    // The values run from 0 to 250 and repeat after 251 bytes: 0, 138, 25 and so on.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7919 % 251);
    prehashed = key->sign(file, false, "timestamp:1 file:rolodeck.deb version:2.0.7");
    legacy = key->sign(file, true);
  }
  static void TearDownTestSuite() {
    delete key;
    delete other;
  }

  // Wraps the signature text in Base64 and verifies it with key's public half. Success gives the
  // trusted comment, failure a message. The default data is read from file at each call, after
  // SetUpTestSuite has filled it.
  static std::expected<std::string, std::string> check(const std::string& sig_text, const std::string& data = file) {
    return verify_base64(key->pubkey_base64(), signing::base64(sig_text), bytes(data));
  }
};

}  // namespace

TEST_F(Minisign, AcceptsBothFormsMadeByMinisign) {
  auto a = check(prehashed);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, "timestamp:1 file:rolodeck.deb version:2.0.7");
  auto b = check(legacy);
  ASSERT_TRUE(b) << b.error();
  EXPECT_TRUE(parse_signature(prehashed)->prehashed);
  EXPECT_FALSE(parse_signature(legacy)->prehashed);
  EXPECT_TRUE(check(key->sign(""), ""));  // the empty file is a file too
  // Which form a download takes the digest for, from the feed's Base64.
  EXPECT_EQ(signs_digest(signing::base64(prehashed)), true);
  // The answer has three states, so it is compared by value: an optional holding false would still
  // count as true in a plain truth test.
  EXPECT_EQ(signs_digest(signing::base64(legacy)), false);
  EXPECT_EQ(signs_digest("%%%"), std::nullopt);
  EXPECT_EQ(signs_digest(signing::base64("not a signature")), std::nullopt);
}

TEST_F(Minisign, DigestTakenWhileDownloadingStandsForTheFile) {
  Prehash pieces;
  // 100000 bytes in steps of 16384 make six full pieces and a last one of 1696; the digest has to
  // come out the same as for the file in one piece.
  for (std::size_t at = 0; at < file.size(); at += 16384)
    pieces.update(bytes(file).subspan(at, std::min<std::size_t>(16384, file.size() - at)));
  auto digest = pieces.final();
  auto sig = signing::base64(prehashed);
  EXPECT_TRUE(verify_base64(key->pubkey_base64(), sig, bytes(file), digest));
  // A digest of other bytes fails like other bytes would.
  Prehash other_bytes;
  other_bytes.update(bytes(std::string("something else")));
  // The file passed is the right one and only the digest is wrong, so the refusal shows that the
  // digest given is what the signature is checked against.
  auto wrong = verify_base64(key->pubkey_base64(), sig, bytes(file), other_bytes.final());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "signature: the signature does not match the file");
}

TEST_F(Minisign, RefusesEveryTamperedPart) {
  std::string changed_file = file;
  changed_file[12345] ^= 1;
  std::string trusted_changed = prehashed;
  trusted_changed.replace(trusted_changed.find("version:2.0.7"), 13, "version:2.0.8");
  struct Case {
    const char* name;
    std::string sig;
    std::string data;
    std::string error;
  };
  // In the Base64 line, four characters carry three bytes: two of algorithm, eight of key id, then
  // 64 of signature. Character 5 thus touches bytes 3 and 4, in the key id, and character 40
  // touches byte 30, in the signature. The expected errors also fix the order of checks: key id
  // first, then the file, then the trusted comment, which a changed signature would break too.
  const Case cases[] = {
      {"one byte of the file", prehashed, changed_file, "signature: the signature does not match the file"},
      {"one byte of the file, legacy", legacy, changed_file, "signature: the signature does not match the file"},
      {"the signature", flip(prehashed, 1, 40), file, "signature: the signature does not match the file"},
      {"the trusted comment", trusted_changed, file, "signature: the trusted comment does not match"},
      {"the global signature", flip(prehashed, 3, 20), file, "signature: the trusted comment does not match"},
      {"the key id", flip(prehashed, 1, 5), file, "signature: made with key"},
      {"another key", other->sign(file), file, "signature: made with key"},
  };
  for (const auto& c : cases) {
    auto r = check(c.sig, c.data);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
  }
}

TEST_F(Minisign, ParsesStrictly) {
  auto sig_lines = [](const std::string& l1, const std::string& l2, const std::string& l3, const std::string& l4) {
    return l1 + "\n" + l2 + "\n" + l3 + "\n" + l4 + "\n";
  };
  std::vector<std::string> l;
  // The text has to end in a line feed: the last pass then leaves at equal to the size, which ends
  // the loop without an empty fifth entry.
  for (std::size_t at = 0, next; at < prehashed.size(); at = next + 1) {
    next = prehashed.find('\n', at);
    l.push_back(prehashed.substr(at, next - at));
  }
  ASSERT_EQ(l.size(), 4u);
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // Forty characters are still well-formed Base64 but decode to 30 bytes, so those cases test the
  // length, not the alphabet. RX keeps the algorithm's first byte, E, and turns the second from D
  // (0x44) into 0x74. For three lines, the cut drops the lone line feed that sig_lines adds for
  // the empty fourth.
  const Case cases[] = {
      {"as written", prehashed, true},
      {"CRLF line ends", sig_lines(l[0] + "\r", l[1] + "\r", l[2] + "\r", l[3] + "\r"), true},
      {"no final line feed", prehashed.substr(0, prehashed.size() - 1), true},
      {"untrusted comment missing its prefix", sig_lines("comment: x", l[1], l[2], l[3]), false},
      {"trusted comment missing its prefix", sig_lines(l[0], l[1], "comment: x", l[3]), false},
      {"signature line with junk", sig_lines(l[0], l[1] + "!", l[2], l[3]), false},
      {"signature line with a space", sig_lines(l[0], " " + l[1], l[2], l[3]), false},
      {"signature line cut short", sig_lines(l[0], l[1].substr(0, 40), l[2], l[3]), false},
      {"global signature cut short", sig_lines(l[0], l[1], l[2], l[3].substr(0, 40)), false},
      {"a fifth line", prehashed + "extra\n", false},
      {"three lines", sig_lines(l[0], l[1], l[2], "").substr(0, l[0].size() + l[1].size() + l[2].size() + 3), false},
      {"unknown algorithm", sig_lines(l[0], "RX" + l[1].substr(2), l[2], l[3]), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_signature(c.text).has_value(), c.ok) << c.name;

  auto pub = signing::read_file(key->pub);
  EXPECT_TRUE(parse_public_key(pub));
  EXPECT_FALSE(parse_public_key("untrusted comment: x\n"));
  EXPECT_FALSE(parse_public_key(pub.substr(pub.find('\n') + 1)));  // no comment line
  EXPECT_FALSE(parse_public_key(pub + "more\n"));
  // The key id is read the way minisign prints it in the comment line.
  auto id = key_id_text(parse_public_key(pub)->key_id);
  EXPECT_NE(pub.find(id), std::string::npos) << id << " in " << pub;
}

TEST_F(Minisign, Base64AndUtf8Errors) {
  auto pk = key->pubkey_base64();
  auto r = verify_base64(pk, "not base64!", bytes(file));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("signature: not valid Base64")) << r.error();

  // This text is valid Base64, so the failure comes after decoding: the bytes 0xff and 0xfe occur
  // nowhere in UTF-8.
  r = verify_base64(pk, signing::base64("untrusted comment: \xff\xfe\n"), bytes(file));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("could not be decoded"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("Base64 text of the signature file"), std::string::npos) << r.error();

  // The signature is good here; the extra = spoils only the key, and the message has to say which
  // input was refused.
  r = verify_base64(pk + "=", signing::base64(prehashed), bytes(file));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("public key: ")) << r.error();

  // Overlong forms and surrogates are not UTF-8; real multi-byte text is.
  EXPECT_FALSE(shell::is_utf8("\xc0\xaf"));
  EXPECT_FALSE(shell::is_utf8("\xed\xa0\x80"));
  EXPECT_FALSE(shell::is_utf8("\xe2\x80"));
  EXPECT_TRUE(shell::is_utf8("Rolodeck — Update…"));
}

TEST(TrustedComment, VersionField) {
  EXPECT_EQ(trusted_comment_version("timestamp:1\tfile:x.deb\tversion:2.0.7"), "2.0.7");
  EXPECT_EQ(trusted_comment_version("version:v2.0.7 file:x"), "v2.0.7");
  EXPECT_EQ(trusted_comment_version("timestamp:1\tfile:x.deb\thashed"), std::nullopt);
  // The name has to begin its field, so version: inside a longer word does not count.
  EXPECT_EQ(trusted_comment_version("myversion:1.0.0"), std::nullopt);
}

TEST_F(Minisign, TheTrustedCommentIsCheckedWithoutTheFile) {
  // What the installing helper checks before it reads the package: the key
  // and the signed comment; the file's own signature is left for later.
  auto pk = parse_public_key_base64(key->pubkey_base64());
  ASSERT_TRUE(pk) << pk.error();
  auto comment = verify_trusted_comment(*pk, *parse_signature(prehashed));
  ASSERT_TRUE(comment) << comment.error();
  EXPECT_EQ(*comment, "timestamp:1 file:rolodeck.deb version:2.0.7");
  std::string trusted_changed = prehashed;
  trusted_changed.replace(trusted_changed.find("version:2.0.7"), 13, "version:2.0.8");
  // The third case changes the file's signature, yet the comment check refuses it without the
  // file: the global signature covers that signature together with the comment.
  const std::pair<std::string, std::string> refused[] = {
      {trusted_changed, "signature: the trusted comment does not match the global signature"},
      {flip(prehashed, 3, 20), "signature: the trusted comment does not match the global signature"},
      {flip(prehashed, 1, 40), "signature: the trusted comment does not match the global signature"},
      {other->sign(file), "signature: made with key"},
  };
  for (const auto& [sig, error] : refused) {
    // The parse result is dereferenced unchecked, so each text has to be well formed; the edits
    // change contents but neither line count nor length.
    auto r = verify_trusted_comment(*pk, *parse_signature(sig));
    ASSERT_FALSE(r) << sig;
    EXPECT_TRUE(r.error().starts_with(error)) << r.error();
  }
  EXPECT_FALSE(parse_public_key_base64("not base64!"));
  EXPECT_FALSE(parse_public_key_base64(signing::base64("untrusted comment: x\n")));
}
