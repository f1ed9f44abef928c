// rolodeck-install-update PACKAGE SIGNATURE
//
// The root side of an update. The program checks a downloaded release and
// starts this helper through pkexec; whatever the program checked, the file it
// names sits in the user's folder, where any process of that user can swap it
// before root reads it. So the helper trusts nothing it is given. It opens
// both files with the rights of the user who asked (never root's), copies the
// signature file into a folder of its own that only root can write and checks
// it against the key built into it (the signed file name must be the copy's
// name, the signed version newer than the installed package's by dpkg's
// rules) before it reads the package; then copies the package there, if the
// disk has room, checks the copy's signature and its control file (Package
// rolodeck, Version the signed one), and only then has apt-get install that
// copy. Whatever ends it, a refusal or a signal, its folder goes.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "updates/build_config.hpp"
#include "updates/http.hpp"
#include "updates/installer.hpp"
#include "updates/mapped_file.hpp"
#include "updates/minisign.hpp"
#include "updates/package_fields.hpp"
#include "updates/release_signature.hpp"
#include "updates/version.hpp"

namespace fs = std::filesystem;
using namespace rolodeck::updates;

namespace {

constexpr std::size_t signature_max_bytes = 64 * 1024;
// What the copy leaves free on root's temporary folder's file system, for
// dpkg's own work and everything else on the machine.
constexpr std::uint64_t kept_free_bytes = std::uint64_t{256} << 20;
// What the helper's children see, whatever pkexec or the caller had set.
char path_entry[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
char frontend_entry[] = "DEBIAN_FRONTEND=noninteractive";
char lang_entry[] = "LANG=C.UTF-8";
char* const clean_environment[] = {path_entry, frontend_entry, lang_entry, nullptr};

std::unexpected<std::string> os_error(const std::string& step) {
  return std::unexpected(step + ": " + std::strerror(errno));
}

// The signal that is ending the helper (Ctrl+C at the authentication
// terminal, a hang-up, a kill), or 0. The handler only notes it: the work in
// hand stops at its next step, the folder is removed, and the helper ends by
// that signal. apt-get, once started, is waited for: cutting dpkg short would
// leave the system half-upgraded.
volatile sig_atomic_t ending_signal = 0;

void note_signal(int signal) { ending_signal = signal; }

void catch_signals() {
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking read or write comes back with EINTR
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(signal, &action, nullptr);
}

std::expected<void, std::string> not_interrupted() {
  if (ending_signal == 0) return {};
  return std::unexpected(std::string("interrupted by ") + ::strsignal(ending_signal));
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Who asked for the update: pkexec names the user; without it (root ran the
// helper itself) root is the caller.
struct Caller {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

std::expected<Caller, std::string> find_caller() {
  auto uid = caller_uid(::getenv("PKEXEC_UID"));
  if (!uid) return std::unexpected(uid.error());
  Caller caller;
  if (!*uid || **uid == 0) return caller;
  caller.uid = **uid;
  struct passwd* account = ::getpwuid(caller.uid);
  if (account == nullptr) return std::unexpected("PKEXEC_UID: no account has the user id " + std::to_string(caller.uid));
  caller.gid = account->pw_gid;
  int count = 64;
  caller.groups.resize(static_cast<std::size_t>(count));
  if (::getgrouplist(account->pw_name, account->pw_gid, caller.groups.data(), &count) < 0) {
    caller.groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(account->pw_name, account->pw_gid, caller.groups.data(), &count) < 0)
      return std::unexpected(std::string("getgrouplist: cannot list the caller's groups"));
  }
  caller.groups.resize(static_cast<std::size_t>(count));
  return caller;
}

// Root's rights set aside while it lives: files are opened as the caller
// would open them, so that the helper never reads for a user what that user
// could not read, nor tells a file the user may not see from a missing one.
class AsCaller {
 public:
  explicit AsCaller(const Caller& caller) : active_(caller.uid != 0) {
    if (!active_) return;
    if (::setgroups(caller.groups.size(), caller.groups.data()) != 0 || ::setegid(caller.gid) != 0 ||
        ::seteuid(caller.uid) != 0) {
      error_ = std::string("cannot take the caller's rights: ") + std::strerror(errno);
      restore();
    }
  }
  ~AsCaller() { restore(); }
  const std::optional<std::string>& error() const { return error_; }

 private:
  void restore() {
    if (!active_) return;
    active_ = false;
    static const gid_t root_group = 0;
    if (::seteuid(0) != 0 || ::setegid(0) != 0 || ::setgroups(1, &root_group) != 0) {
      std::fprintf(stderr, "[install-update] cannot take root's rights back: %s\n", std::strerror(errno));
      std::abort();
    }
  }
  bool active_;
  std::optional<std::string> error_;
};

// The caller's file, opened for reading only once it is known to be a regular
// file (never through a link, never a device or a pipe) and as the caller:
// first as a bare handle (O_PATH reads nothing), then, through that same
// handle, for reading.
struct Opened {
  Fd fd;
  std::uint64_t size = 0;
};

std::expected<Opened, std::string> open_as_caller(const Caller& caller, const fs::path& path, std::uint64_t max_bytes) {
  AsCaller as(caller);
  if (as.error()) return std::unexpected(*as.error());
  Fd handle{::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
  if (handle.fd < 0) return os_error("open " + path.string());
  struct stat st {};
  if (::fstat(handle.fd, &st) != 0) return os_error("fstat " + path.string());
  if (S_ISLNK(st.st_mode)) {
    errno = ELOOP;  // what an open that does not follow links says
    return os_error("open " + path.string());
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected("open " + path.string() + ": not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return std::unexpected("open " + path.string() + ": larger than " + std::to_string(max_bytes) + " bytes");
  const std::string through = "/proc/self/fd/" + std::to_string(handle.fd);
  Opened out{Fd{::open(through.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)}, static_cast<std::uint64_t>(st.st_size)};
  if (out.fd.fd < 0) return os_error("open " + path.string());
  return out;
}

// Copies what `in` holds into `to`, a new root-owned file, hashing it on the
// way when asked. Whatever happens to the original afterwards, the copy is
// what is checked and installed; a file that grows while it is copied is
// refused.
std::expected<void, std::string> copy_in(Opened& in, const fs::path& from, const fs::path& to, Prehash* hash = nullptr) {
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.fd < 0) return os_error("create " + to.string());
  std::vector<char> buffer(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    if (auto going = not_interrupted(); !going) return going;
    ssize_t n = ::read(in.fd.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error("read " + from.string());
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > in.size) return std::unexpected("read " + from.string() + ": it grew while it was copied");
    if (hash) hash->update({reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(n)});
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.fd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) {
        if (auto going = not_interrupted(); !going) return going;
        continue;
      }
      if (w < 0) return os_error("write " + to.string());
      done += w;
    }
  }
  if (::fsync(out.fd) != 0) return os_error("fsync " + to.string());
  return {};
}

// Room for the copy in the folder, and kept_free_bytes beside it.
std::expected<void, std::string> check_room(const fs::path& folder, std::uint64_t size) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return os_error("statvfs " + folder.parent_path().string());
  const std::uint64_t free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  auto mib = [](std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; };
  if (free < kept_free_bytes || free - kept_free_bytes < size)
    return std::unexpected("disk: not enough free space in " + folder.parent_path().string() + " for the package (" +
                           mib(size + kept_free_bytes + (1 << 20) - 1) + " needed with " + mib(kept_free_bytes) +
                           " kept free, " + mib(free) + " free)");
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

std::expected<std::string, std::string> installed_version(const fs::path& folder) {
  std::string text;
  // A removed package keeps its version in the database: only an installed one counts.
  auto status = run({"/usr/bin/dpkg-query", "-W", "-f=${db:Status-Status} ${Version}", "rolodeck"}, folder, &text);
  if (!status) return std::unexpected(status.error());
  constexpr std::string_view installed = "installed ";
  if (*status != 0 || !text.starts_with(installed))
    return std::unexpected(std::string("dpkg-query: rolodeck is not installed"));
  return text.substr(installed.size());
}

// Whether `release` is newer than `installed` as dpkg and apt count it:
// epochs, revisions and "~" included, which a semantic version knows nothing of.
std::expected<bool, std::string> newer_for_dpkg(const std::string& release, const std::string& installed,
                                                const fs::path& folder) {
  auto status = run({"/usr/bin/dpkg", "--compare-versions", release, "gt", installed}, folder);
  if (!status) return std::unexpected(status.error());
  if (*status > 1)
    return std::unexpected("dpkg --compare-versions " + release + " gt " + installed + " ended with status " +
                           std::to_string(*status));
  return *status == 0;
}

// The copy's own Package and Version, as dpkg will read them.
std::expected<void, std::string> check_control_file(const fs::path& deb, const std::string& version,
                                                    const fs::path& folder) {
  std::string shown;
  auto status = run({"/usr/bin/dpkg-deb", "--show", "--showformat=${Package}\\n${Version}\\n", deb.string()}, folder,
                    &shown);
  if (!status) return std::unexpected(status.error());
  if (*status != 0) return std::unexpected("package: dpkg-deb cannot read the package's control file (status " +
                                           std::to_string(*status) + ")");
  return check_package_fields(shown, version);
}

// Everything short of the install: the checked .deb in `folder`.
std::expected<fs::path, std::string> check_copy(const Caller& caller, const fs::path& package,
                                                const fs::path& signature, const fs::path& folder) {
  const std::string name = package.filename().string();
  if (name.empty() || name.front() == '.') return std::unexpected("usage: \"" + package.string() + "\" names no file");
  const fs::path copy = folder / name;
  const fs::path signature_copy = folder / (name + ".minisig");

  // The signature first, a few hundred bytes: nothing of the package is
  // read for a release the key did not sign, or one that is not newer.
  auto signature_in = open_as_caller(caller, signature, signature_max_bytes);
  if (!signature_in) return std::unexpected(signature_in.error());
  if (auto ok = copy_in(*signature_in, signature, signature_copy); !ok) return std::unexpected(ok.error());
  auto signature_file = MappedFile::open(signature_copy);
  if (!signature_file) return std::unexpected(signature_file.error());
  auto bytes = signature_file->bytes();
  std::string_view signature_text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto key = parse_public_key_base64(build::pubkey);
  if (!key) return std::unexpected(key.error());
  auto parsed = parse_signature(signature_text);
  if (!parsed) return std::unexpected(parsed.error());
  auto comment = verify_trusted_comment(*key, *parsed);
  if (!comment) return std::unexpected(comment.error());
  auto version = signed_release_version(*comment, name);
  if (!version) return std::unexpected(version.error());
  const std::string version_text = to_string(*version);

  auto installed = installed_version(folder);
  if (!installed) return std::unexpected(installed.error());
  auto newer = newer_for_dpkg(version_text, *installed, folder);
  if (!newer) return std::unexpected(newer.error());
  if (!*newer)
    return std::unexpected("version: the signed version " + version_text + " is not newer than the installed " +
                           *installed);
  if (auto going = not_interrupted(); !going) return std::unexpected(going.error());

  // Then the package, if the disk has room for it, hashed as it is copied.
  auto package_in = open_as_caller(caller, package, installer_max_bytes);
  if (!package_in) return std::unexpected(package_in.error());
  if (auto room = check_room(folder, package_in->size); !room) return std::unexpected(room.error());
  // The legacy form signs the file itself: its check reads the copy whole,
  // and a digest would be a pass over it for nothing.
  Prehash hash;
  Prehash* digest = parsed->prehashed ? &hash : nullptr;
  if (auto ok = copy_in(*package_in, package, copy, digest); !ok) return std::unexpected(ok.error());
  {
    auto mapped = MappedFile::open(copy);
    if (!mapped) return std::unexpected(mapped.error());
    auto verified = verify(*key, *parsed, mapped->bytes(),
                           digest ? std::optional(hash.final()) : std::nullopt);
    if (!verified) return std::unexpected(verified.error());
  }
  if (auto going = not_interrupted(); !going) return std::unexpected(going.error());

  auto prepared = prepare_installer(folder, copy, version_text);
  if (!prepared) return std::unexpected(prepared.error());
  if (auto going = not_interrupted(); !going) return std::unexpected(going.error());
  if (auto fields = check_control_file(prepared->file, version_text, folder); !fields)
    return std::unexpected(fields.error());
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
  catch_signals();
  ::umask(077);
  auto caller = find_caller();
  if (!caller) {
    std::fprintf(stderr, "[install-update] refused %s: %s\n", argv[1], caller.error().c_str());
    return 1;
  }
  char pattern[] = "/var/tmp/rolodeck-install-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {  // 0700, owned by root: nobody else can swap what is in it
    std::fprintf(stderr, "[install-update] mkdtemp: %s\n", std::strerror(errno));
    return 1;
  }
  const fs::path folder = pattern;
  // Removes the folder; a signal that came meanwhile then ends the helper as
  // it would have without a handler.
  auto finish = [&](int status) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (int signal = ending_signal; signal != 0) {
      ::signal(signal, SIG_DFL);
      ::raise(signal);
    }
    return status;
  };

  auto deb = check_copy(*caller, argv[1], argv[2], folder);
  if (!deb) {
    std::fprintf(stderr, "[install-update] refused %s: %s\n", argv[1], deb.error().c_str());
    return finish(1);
  }
  std::fprintf(stderr, "[install-update] installing %s\n", deb->c_str());
  auto status = run({"/usr/bin/apt-get", "install", "-y", "./" + fs::relative(*deb, folder).string()}, folder);
  if (!status) {
    std::fprintf(stderr, "[install-update] apt-get: %s\n", status.error().c_str());
    return finish(1);
  }
  if (*status != 0) std::fprintf(stderr, "[install-update] apt-get ended with status %d\n", *status);
  return finish(*status);
}
