#include "updates/install.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updates/minisign.hpp"

namespace rolodeck::updates {

namespace fs = std::filesystem;

namespace {

std::expected<fs::path, std::string> fresh_folder(const fs::path& root) {
  std::string pattern = (root / "rolodeck-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected("mkdtemp: " + std::string(std::strerror(errno)));
  return fs::path(pattern);  // 0700: no other user can swap the file before it is installed
}

std::expected<void, std::string> write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("write: " + std::string(std::strerror(errno)));
  const auto* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string why = std::strerror(errno);
      ::close(fd);
      return std::unexpected("write: " + why);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return std::unexpected("write: " + std::string(std::strerror(errno)));
  return {};
}

}  // namespace

std::expected<Download, std::string> download_installer(const Updater& updater, const PendingUpdate& update) {
  Prehash hash;
  std::size_t hashed = 0;
  HttpRequest request;
  request.on_data = [&](std::span<const std::uint8_t> piece) {
    hash.update(piece);
    hashed += piece.size();
  };
  request.url = update.url;
  request.headers = update.headers;
  request.accept = "application/octet-stream";
  request.user_agent = user_agent();
  request.limits.max_bytes = installer_max_bytes;
  request.limits.total = std::chrono::hours(1);
  request.ca_file = updater.ca_file;
  auto response = updater.fetch(request);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    std::string status = std::to_string(response->status);
    if (!response->reason.empty()) status += " " + response->reason;
    return std::unexpected("Download request failed with status: " + status);
  }
  // The running digest stands for the file only when it saw every byte of it.
  if (hashed != response->body.size()) {
    hash = Prehash();
    hash.update(response->body.bytes());
  }
  return Download{std::move(response->body), hash.final()};
}

std::expected<void, std::string> verify_installer(const Updater& updater, const PendingUpdate& update,
                                                  std::span<const std::uint8_t> bytes,
                                                  const std::optional<std::array<std::uint8_t, 64>>& blake2b) {
  auto comment = verify_base64(updater.settings.pubkey, update.signature, bytes, blake2b);
  if (!comment) return std::unexpected(comment.error());
  // A feed could pair an old signed installer with a newer version number; a
  // signer who names the version settles it.
  auto named = trusted_comment_version(*comment);
  if (!named) return {};
  auto signed_version = parse_release_version(*named);
  if (!signed_version || to_string(*signed_version) != update.version)
    return std::unexpected("signature: the signed version \"" + *named + "\" is not the release's version " +
                           update.version);
  return {};
}

std::expected<PreparedInstaller, std::string> prepare_installer(std::span<const std::uint8_t> bytes,
                                                                const std::string& version, const fs::path& temp_root) {
  auto kind = recognise_installer(bytes);
  if (!kind) return std::unexpected(kind.error());
  if (*kind != InstallerKind::Deb && *kind != InstallerKind::Zip)
    return std::unexpected(std::string("invalid updater binary format"));  // a Windows installer

  auto folder = fresh_folder(temp_root);
  if (!folder) return std::unexpected(folder.error());
  auto cleanup_on_error = [&](std::string error) -> std::expected<PreparedInstaller, std::string> {
    std::error_code ec;
    fs::remove_all(*folder, ec);
    return std::unexpected(std::move(error));
  };

  PreparedInstaller out;
  out.folder = *folder;
  out.kind = InstallerKind::Deb;
  if (*kind == InstallerKind::Zip) {
    auto files = extract_zip(bytes, *folder, installer_max_bytes);
    if (!files) return cleanup_on_error(files.error());
    auto deb = find_installer(*files, {"deb"});
    if (!deb) return cleanup_on_error(deb.error());
    out.file = *deb;
    return out;
  }
  out.file = *folder / ("rolodeck_" + version + "_amd64.deb");
  if (auto ok = write_new_file(out.file, bytes); !ok) return cleanup_on_error(ok.error());
  return out;
}

std::vector<std::string> deb_handoff_argv(const std::vector<std::string>& install_command, const fs::path& package,
                                          const fs::path& program) {
  // Every value is its own argument: nothing from the feed reaches the shell's
  // parser. "$0" is the program; "$@" is the install command with the package.
  std::vector<std::string> argv = {"/bin/sh", "-c", "\"$@\"; exec \"$0\"", program.string()};
  argv.insert(argv.end(), install_command.begin(), install_command.end());
  argv.push_back(package.string());
  return argv;
}

std::expected<void, std::string> download_and_install(shell::App app, const Updater& updater,
                                                      const PendingUpdate& update) {
  auto download = download_installer(updater, update);
  if (!download) return std::unexpected(download.error());
  auto bytes = download->bytes.bytes();
  if (auto ok = verify_installer(updater, update, bytes, download->blake2b); !ok) return std::unexpected(ok.error());

  std::error_code ec;
  // Absolute, so the installer reads the package as a file and not as a name.
  auto temp_root = fs::temp_directory_path(ec);
  if (!ec) temp_root = fs::absolute(temp_root, ec);
  if (ec) return std::unexpected("temp: " + ec.message());
  auto prepared = prepare_installer(bytes, update.version, temp_root);
  if (!prepared) return std::unexpected(prepared.error());
  download->bytes.release();

  auto program = fs::read_symlink("/proc/self/exe", ec);
  // After the package was upgraded under the running copy the link reads
  // "<path> (deleted)"; the path is where the new program now lives.
  if (constexpr std::string_view gone = " (deleted)"; !ec && program.string().ends_with(gone)) {
    auto text = program.string();
    program = text.substr(0, text.size() - gone.size());
  }
  if (ec) {
    fs::remove_all(prepared->folder, ec);
    return std::unexpected("install: cannot name the running program: " + ec.message());
  }
  if (updater.settings.deb_install_command.empty()) {
    fs::remove_all(prepared->folder, ec);
    return std::unexpected(std::string("install: no package install command is configured"));
  }
  auto started = shell::spawn_detached(deb_handoff_argv(updater.settings.deb_install_command, prepared->file, program));
  if (!started) {
    fs::remove_all(prepared->folder, ec);
    return std::unexpected("install: " + started.error());
  }
  shell::exit_process(app, 0);
  return {};
}

}  // namespace rolodeck::updates
