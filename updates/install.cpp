#include "updates/install.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updates/minisign.hpp"

namespace rolodeck::updates {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> os_error(const char* step) { return std::unexpected(std::string(step) + ": " + std::strerror(errno)); }

std::expected<fs::path, std::string> fresh_folder(const fs::path& root) {
  std::string pattern = (root / "rolodeck-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return os_error("mkdtemp");
  return fs::path(pattern);  // 0700: no other user can swap the file before it is installed
}

// Rounded up for what is needed and down for what is free, so that a shortfall
// never reads as two equal sizes.
std::string mebibytes_up(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }
std::string mebibytes_down(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The owner-only file the body goes into, hashed on the way.
struct Receiver {
  int fd = -1;
  fs::path folder;
  Prehash hash;
  std::uint64_t size = 0;

  ~Receiver() {
    if (fd >= 0) ::close(fd);
  }

  // Refuses a body the folder's file system cannot hold, before any of it is written.
  std::expected<void, std::string> begin(std::optional<std::size_t> announced, const Updater& updater) const {
    if (!announced) return {};
    auto free = updater.free_space ? updater.free_space(folder) : free_bytes();
    if (free && *announced > *free)
      return std::unexpected("disk: not enough free space in " + folder.parent_path().string() + " for the installer (" +
                             mebibytes_up(*announced) + " needed, " + mebibytes_down(*free) + " free)");
    return {};
  }

  std::optional<std::uint64_t> free_bytes() const {
    struct statvfs fsinfo {};
    if (::fstatvfs(fd, &fsinfo) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(fsinfo.f_bavail) * fsinfo.f_frsize;
  }

  std::expected<void, std::string> write(std::span<const std::uint8_t> piece) {
    hash.update(piece);
    size += piece.size();
    const auto* p = piece.data();
    std::size_t left = piece.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (errno == ENOSPC) return std::unexpected("disk: no space left in " + folder.parent_path().string() + " for the installer");
        return os_error("write");
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return {};
  }
};

}  // namespace

std::expected<Download, std::string> download_installer(const Updater& updater, const PendingUpdate& update,
                                                        const fs::path& temp_root) {
  auto folder = fresh_folder(temp_root);
  if (!folder) return std::unexpected(folder.error());
  auto fail = [&](std::string error) -> std::expected<Download, std::string> {
    std::error_code ec;
    fs::remove_all(*folder, ec);
    return std::unexpected(std::move(error));
  };
  Receiver receiver;
  receiver.folder = *folder;
  const fs::path file = *folder / "download";
  receiver.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (receiver.fd < 0) return fail(os_error("create").error());

  HttpRequest request;
  request.url = update.url;
  request.headers = update.headers;
  request.accept = "application/octet-stream";
  request.user_agent = user_agent();
  request.limits.max_bytes = installer_max_bytes;
  request.limits.total = std::chrono::hours(1);
  request.ca_file = updater.ca_file;
  if (updater.proxy_for) request.proxy = updater.proxy_for(update.url);
  request.body_begin = [&](std::optional<std::size_t> announced) { return receiver.begin(announced, updater); };
  request.body_write = [&](std::span<const std::uint8_t> piece) { return receiver.write(piece); };
  auto response = updater.fetch(request);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    std::string status = std::to_string(response->status);
    if (!response->reason.empty()) status += " " + response->reason;
    return fail("Download request failed with status: " + status);
  }
  // A fetch that hands the body back whole (a stand-in feed) goes the same way.
  if (!response->body.empty()) {
    if (auto room = receiver.begin(response->body.size(), updater); !room) return fail(room.error());
    if (auto wrote = receiver.write(response->body.bytes()); !wrote) return fail(wrote.error());
  }
  if (::fsync(receiver.fd) != 0) return fail(os_error("fsync").error());
  if (::close(std::exchange(receiver.fd, -1)) != 0) return fail(os_error("close").error());
  return Download{*folder, file, receiver.size, receiver.hash.final()};
}

std::expected<void, std::string> verify_installer(const Updater& updater, const PendingUpdate& update,
                                                  std::span<const std::uint8_t> bytes,
                                                  const std::optional<std::array<std::uint8_t, 64>>& blake2b) {
  auto comment = verify_base64(updater.settings.pubkey, update.signature, bytes, blake2b);
  if (!comment) return std::unexpected(comment.error());
  // A feed could pair an old signed installer with a newer version number:
  // only the version the signer named settles which release this is, so a
  // signature that names none is refused.
  auto named = trusted_comment_version(*comment);
  if (!named)
    return std::unexpected("signature: the trusted comment names no version (the release must be signed with "
                           "\"version:<version>\" in its trusted comment)");
  auto signed_version = parse_release_version(*named);
  if (!signed_version || to_string(*signed_version) != update.version)
    return std::unexpected("signature: the signed version \"" + *named + "\" is not the release's version " +
                           update.version);
  return {};
}

std::expected<PreparedInstaller, std::string> prepare_installer(const fs::path& folder, const fs::path& file,
                                                                const std::string& version) {
  auto mapped = MappedFile::open(file);
  if (!mapped) return std::unexpected(mapped.error());
  auto kind = recognise_installer(mapped->bytes());
  if (!kind) return std::unexpected(kind.error());
  if (*kind != InstallerKind::Deb && *kind != InstallerKind::Zip)
    return std::unexpected(std::string("invalid updater binary format"));  // a Windows installer

  PreparedInstaller out;
  out.folder = folder;
  out.kind = InstallerKind::Deb;
  if (*kind == InstallerKind::Zip) {
    const fs::path unpacked = folder / "unpacked";
    if (::mkdir(unpacked.c_str(), 0700) != 0) return os_error("mkdir");
    auto files = extract_zip(mapped->bytes(), unpacked, installer_max_bytes);
    if (!files) return std::unexpected(files.error());
    auto deb = find_installer(*files, {"deb"});
    if (!deb) return std::unexpected(deb.error());
    out.file = *deb;
    return out;
  }
  out.file = folder / ("rolodeck_" + version + "_amd64.deb");
  if (::rename(file.c_str(), out.file.c_str()) != 0) return os_error("rename");
  return out;
}

std::vector<std::string> deb_handoff_argv(const std::vector<std::string>& install_command, const fs::path& package,
                                          const fs::path& folder, const fs::path& program,
                                          const std::vector<std::string>& program_args) {
  // Every value is its own argument: nothing from the feed reaches the
  // shell's parser (eval sees only "${1}" "${2}" ..., written here). After the
  // installer ends, whatever its result, its folder goes and the program
  // starts again with the arguments it was started with.
  static constexpr const char* script =
      "folder=$1; n=$2; shift 2\n"
      "m=$(($# - n - 1)); install=; i=1\n"
      "while [ \"$i\" -le \"$m\" ]; do install=\"$install \\\"\\${$i}\\\"\"; i=$((i + 1)); done\n"
      "eval \"$install\"\n"
      "rm -rf -- \"$folder\"\n"
      "shift \"$m\"\n"
      "exec \"$@\"\n";
  std::vector<std::string> argv = {"/bin/sh", "-c", script, "rolodeck-update", folder.string(),
                                   std::to_string(program_args.size())};
  argv.insert(argv.end(), install_command.begin(), install_command.end());
  argv.push_back(package.string());
  argv.push_back(program.string());
  argv.insert(argv.end(), program_args.begin(), program_args.end());
  return argv;
}

std::expected<PreparedInstaller, std::string> fetch_installer(const Updater& updater, const PendingUpdate& update) {
  std::error_code ec;
  // Absolute, so the installer reads the package as a file and not as a name.
  auto temp_root = fs::temp_directory_path(ec);
  if (!ec) temp_root = fs::absolute(temp_root, ec);
  if (ec) return std::unexpected("temp: " + ec.message());
  auto download = download_installer(updater, update, temp_root);
  if (!download) return std::unexpected(download.error());
  auto fail = [&](std::string error) -> std::expected<PreparedInstaller, std::string> {
    fs::remove_all(download->folder, ec);
    return std::unexpected(std::move(error));
  };
  {
    // The legacy form reads the whole file; the prehashed form only the digest
    // taken while it arrived.
    auto mapped = MappedFile::open(download->file);
    if (!mapped) return fail(mapped.error());
    if (auto ok = verify_installer(updater, update, mapped->bytes(), download->blake2b); !ok) return fail(ok.error());
  }
  auto prepared = prepare_installer(download->folder, download->file, update.version);
  if (!prepared) return fail(prepared.error());
  return prepared;
}

std::expected<void, std::string> hand_off(shell::App app, const Updater& updater, const PreparedInstaller& prepared) {
  std::error_code ec;
  auto give_up = [&](std::string error) -> std::expected<void, std::string> {
    fs::remove_all(prepared.folder, ec);
    return std::unexpected(std::move(error));
  };
  auto again = shell::restart_command(app);
  if (!again) return give_up("install: " + again.error());
  if (updater.settings.deb_install_command.empty())
    return give_up("install: no package install command is configured");
  std::vector<std::string> program_args(again->begin() + 1, again->end());
  auto started = shell::spawn_detached(deb_handoff_argv(updater.settings.deb_install_command, prepared.file,
                                                        prepared.folder, again->front(), program_args));
  if (!started) return give_up("install: " + started.error());
  shell::exit_process(app, 0);
  return {};
}

}  // namespace rolodeck::updates
