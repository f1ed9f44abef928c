// Verifies a file the way an update does: the installer streamed in 64 KiB
// pieces into an owner-only file of a fresh folder under $TMPDIR, hashed on the
// way (as a download writes it), then the signature checked against that file
// (mapped, for the legacy form), the key and the signature as the feed's Base64.
//
//   bench_verify PUBKEY_FILE SIGNATURE_FILE FILE
//
// Prints the verification time; exits 0 only when the signature holds.
#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>

#include "updates/install.hpp"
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
  // In 64 KiB pieces into the download's file, hashed on the way, as a transfer writes it.
  std::string folder = (std::filesystem::temp_directory_path() / "rolodeck-bench-verify-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  const std::string file = folder + "/download";
  rolodeck::updates::Prehash hash;
  {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return 1;
    std::ifstream in(argv[3], std::ios::binary);
    std::string piece(64 << 10, '\0');
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
      auto n = static_cast<std::size_t>(in.gcount());
      hash.update({reinterpret_cast<const std::uint8_t*>(piece.data()), n});
      if (::write(fd, piece.data(), n) != static_cast<ssize_t>(n)) return 1;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) return 1;
  }
  auto read = std::chrono::steady_clock::now();
  auto mapped = rolodeck::updates::MappedFile::open(file);
  if (!mapped) return 1;
  auto verified = rolodeck::updates::verify_base64(pubkey, signature, mapped->bytes(), hash.final());
  auto done = std::chrono::steady_clock::now();
  std::filesystem::remove_all(folder);
  if (!verified) {
    std::fprintf(stderr, "%s\n", verified.error().c_str());
    return 1;
  }
  using ms = std::chrono::duration<double, std::milli>;
  std::printf("read %.1f ms, verify %.1f ms\n", ms(read - started).count(), ms(done - read).count());
  return 0;
}
