// Checks a file's signature the way an update does once the installer is on
// disk: the key and the signature as the feed's Base64; for a prehashed
// signature the file read in 64 KiB pieces into the BLAKE2b-512 digest it
// signs (a download hashes the same pieces as they arrive), for the legacy
// form only the file mapped whole and checked, with no digest taken.
//
//   bench_verify PUBKEY_FILE SIGNATURE_FILE FILE
//
// Prints the times; exits 0 only when the signature holds.
#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "updates/mapped_file.hpp"
#include "updates/minisign.hpp"

namespace {

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string data(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  return data;
}

std::string base64(const std::string& raw) {
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PUBKEY_FILE SIGNATURE_FILE FILE\n", argv[0]);
    return 2;
  }
  if (sodium_init() < 0) return 1;
  std::string pubkey = base64(read_all(argv[1]));
  std::string signature = base64(read_all(argv[2]));
  auto started = std::chrono::steady_clock::now();
  auto digest_signed = rolodeck::updates::signs_digest(signature);
  if (!digest_signed) return 1;
  std::optional<std::array<std::uint8_t, 64>> digest;
  if (*digest_signed) {
    rolodeck::updates::Prehash hash;
    int fd = ::open(argv[3], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    std::string piece(64 << 10, '\0');
    for (ssize_t n; (n = ::read(fd, piece.data(), piece.size())) != 0;) {
      if (n < 0) return 1;
      hash.update({reinterpret_cast<const std::uint8_t*>(piece.data()), static_cast<std::size_t>(n)});
    }
    ::close(fd);
    digest = hash.final();
  }
  auto read = std::chrono::steady_clock::now();
  auto mapped = rolodeck::updates::MappedFile::open(argv[3]);
  if (!mapped) return 1;
  auto verified = rolodeck::updates::verify_base64(pubkey, signature, mapped->bytes(), digest);
  auto done = std::chrono::steady_clock::now();
  if (!verified) {
    std::fprintf(stderr, "%s\n", verified.error().c_str());
    return 1;
  }
  using ms = std::chrono::duration<double, std::milli>;
  std::printf("read %.1f ms, verify %.1f ms\n", ms(read - started).count(), ms(done - read).count());
  return 0;
}
