// rolodeck-install-update PACKAGE SIGNATURE
//
// The root side of an update. The program checks a downloaded release and
// starts this helper through pkexec; whatever the program checked, the file it
// names sits in the user's folder, where any process of that user can swap it
// before root reads it. So the helper trusts nothing it is given: it copies
// the package and its signature file into a folder of its own that only root
// can write, checks the copy against the key built into it (the signed file
// name must be the copy's name, the signed version newer than the installed
// package's), and only then has apt-get install that copy.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "updates/build_config.hpp"
#include "updates/http.hpp"
#include "updates/installer.hpp"
#include "updates/mapped_file.hpp"
#include "updates/minisign.hpp"
#include "updates/release_signature.hpp"
#include "updates/version.hpp"

namespace fs = std::filesystem;
using namespace rolodeck::updates;

namespace {

constexpr std::size_t signature_max_bytes = 64 * 1024;
// What the helper's children see, whatever pkexec or the caller had set.
char path_entry[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
char frontend_entry[] = "DEBIAN_FRONTEND=noninteractive";
char lang_entry[] = "LANG=C.UTF-8";
char* const clean_environment[] = {path_entry, frontend_entry, lang_entry, nullptr};

std::unexpected<std::string> os_error(const std::string& step) {
  return std::unexpected(step + ": " + std::strerror(errno));
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies the user's regular file (never through a link, never a device or a
// pipe) into `to`, a new root-owned file. Whatever happens to the original
// afterwards, the copy is what is checked and installed.
std::expected<void, std::string> copy_in(const fs::path& from, const fs::path& to, std::uint64_t max_bytes) {
  Fd in{::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (in.fd < 0) return os_error("open " + from.string());
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return os_error("fstat " + from.string());
  if (!S_ISREG(st.st_mode)) return std::unexpected("open " + from.string() + ": not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return std::unexpected("open " + from.string() + ": larger than " + std::to_string(max_bytes) + " bytes");
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.fd < 0) return os_error("create " + to.string());
  std::vector<char> buffer(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error("read " + from.string());
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > max_bytes) return std::unexpected("read " + from.string() + ": it grew while it was copied");
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.fd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return os_error("write " + to.string());
      done += w;
    }
  }
  if (::fsync(out.fd) != 0) return os_error("fsync " + to.string());
  return {};
}

// Runs a program by its absolute path with the clean environment, in
// `folder`; gives its exit status, and its standard output when asked.
std::expected<int, std::string> run(const std::vector<std::string>& argv, const fs::path& folder,
                                    std::string* output = nullptr) {
  int pipe_fds[2] = {-1, -1};
  if (output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return os_error("pipe");
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return os_error("fork");
  if (pid == 0) {
    if (output) ::dup2(pipe_fds[1], STDOUT_FILENO);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    ::execve(raw[0], raw.data(), clean_environment);
    ::_exit(127);
  }
  if (output) {
    ::close(pipe_fds[1]);
    char piece[256];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], piece, sizeof piece)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (output->size() < 4096) output->append(piece, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return os_error("waitpid");
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::expected<Version, std::string> installed_version(const fs::path& folder) {
  std::string text;
  // A removed package keeps its version in the database: only an installed one counts.
  auto status = run({"/usr/bin/dpkg-query", "-W", "-f=${db:Status-Status} ${Version}", "rolodeck"}, folder, &text);
  if (!status) return std::unexpected(status.error());
  constexpr std::string_view installed = "installed ";
  if (*status != 0 || !text.starts_with(installed))
    return std::unexpected(std::string("dpkg-query: rolodeck is not installed"));
  text.erase(0, installed.size());
  auto version = parse_version(text);
  if (!version) return std::unexpected("dpkg-query: the installed version \"" + text + "\" is not one we can compare");
  return version;
}

// Everything short of the install: the checked .deb in `folder`.
std::expected<fs::path, std::string> check_copy(const fs::path& package, const fs::path& signature,
                                                const fs::path& folder) {
  const std::string name = package.filename().string();
  if (name.empty() || name.front() == '.') return std::unexpected("usage: \"" + package.string() + "\" names no file");
  const fs::path copy = folder / name;
  const fs::path signature_copy = folder / (name + ".minisig");
  if (auto ok = copy_in(package, copy, installer_max_bytes); !ok) return std::unexpected(ok.error());
  if (auto ok = copy_in(signature, signature_copy, signature_max_bytes); !ok) return std::unexpected(ok.error());

  auto signature_file = MappedFile::open(signature_copy);
  if (!signature_file) return std::unexpected(signature_file.error());
  auto bytes = signature_file->bytes();
  std::string_view signature_text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto mapped = MappedFile::open(copy);
  if (!mapped) return std::unexpected(mapped.error());
  auto comment = verify_signature_file(build::pubkey, signature_text, mapped->bytes());
  if (!comment) return std::unexpected(comment.error());
  auto version = signed_release_version(*comment, name);
  if (!version) return std::unexpected(version.error());

  auto installed = installed_version(folder);
  if (!installed) return std::unexpected(installed.error());
  if (!is_newer(*version, *installed))
    return std::unexpected("version: the signed version " + to_string(*version) + " is not newer than the installed " +
                           to_string(*installed));

  auto prepared = prepare_installer(folder, copy, to_string(*version));
  if (!prepared) return std::unexpected(prepared.error());
  return prepared->file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PACKAGE SIGNATURE\n", argc > 0 ? argv[0] : "rolodeck-install-update");
    return 2;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "[install-update] must run as root (the program starts it through pkexec)\n");
    return 1;
  }
  ::umask(077);
  char pattern[] = "/var/tmp/rolodeck-install-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {  // 0700, owned by root: nobody else can swap what is in it
    std::fprintf(stderr, "[install-update] mkdtemp: %s\n", std::strerror(errno));
    return 1;
  }
  const fs::path folder = pattern;
  auto remove_folder = [&] {
    std::error_code ec;
    fs::remove_all(folder, ec);
  };

  auto deb = check_copy(argv[1], argv[2], folder);
  if (!deb) {
    std::fprintf(stderr, "[install-update] refused %s: %s\n", argv[1], deb.error().c_str());
    remove_folder();
    return 1;
  }
  std::fprintf(stderr, "[install-update] installing %s\n", deb->c_str());
  auto status = run({"/usr/bin/apt-get", "install", "-y", "./" + fs::relative(*deb, folder).string()}, folder);
  remove_folder();
  if (!status) {
    std::fprintf(stderr, "[install-update] apt-get: %s\n", status.error().c_str());
    return 1;
  }
  if (*status != 0) std::fprintf(stderr, "[install-update] apt-get ended with status %d\n", *status);
  return *status;
}
