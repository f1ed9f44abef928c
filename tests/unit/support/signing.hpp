// Key pairs and signatures made at test time with Debian's minisign, and the
// Base64 forms the release feed carries.
#pragma once

#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace signing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

inline std::string base64(const std::string& raw) {
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// A scratch folder removed at the end.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "rolodeck-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A minisign key pair without a password, in its own folder.
struct KeyPair {
  TempDir dir;
  fs::path pub = dir.path / "key.pub";
  fs::path sec = dir.path / "key.sec";

  KeyPair() {
    std::string cmd = "minisign -G -f -W -p " + quote(pub) + " -s " + quote(sec) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  std::string pubkey_base64() const { return base64(read_file(pub)); }

  // The .minisig text for the data; legacy: the pre-0.10 form over the file itself.
  std::string sign(const std::string& data, bool legacy = false, const std::string& trusted = "") const {
    fs::path file = dir.path / "payload";
    fs::path sig = dir.path / "payload.minisig";
    write_file(file, data);
    std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quote(sec) + " -m " + quote(file) +
                      " -x " + quote(sig);
    if (!trusted.empty()) cmd += " -t '" + trusted + "'";
    cmd += " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file(sig);
  }
};

}  // namespace signing
