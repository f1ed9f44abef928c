#include "updates/install.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <curl/curl.h>

#include <cstring>

#include "shell/common/url.hpp"
#include "updates/minisign.hpp"
#include "updates/release_signature.hpp"
#include "updates/temp_folders.hpp"
#include "shell/process.hpp"

namespace rolodeck::updates {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> os_error(const char* step) { return std::unexpected(std::string(step) + ": " + std::strerror(errno)); }

// Removes a folder of this attempt and lets the end of the program forget it.
void drop_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  release_folder(folder);
}

// Rounded up for what is needed and down for what is free, so that a shortfall
// never reads as two equal sizes.
std::string mebibytes_up(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }
std::string mebibytes_down(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// What a download leaves free on its file system for everything else, and
// how often, in bytes written, it looks again.
constexpr std::uint64_t kept_free_bytes = std::uint64_t{256} << 20;
constexpr std::uint64_t free_check_every = std::uint64_t{1} << 20;

// The owner-only file the body goes into, hashed on the way when the
// signature signs the digest.
struct Receiver {
  int fd = -1;
  fs::path folder;
  std::optional<Prehash> hash;
  std::uint64_t size = 0;
  std::uint64_t next_check = 0;  // the size at which the free space is looked at again

  ~Receiver() {
    if (fd >= 0) ::close(fd);
  }

  // Refuses a body the folder's file system cannot hold, before any of it is
  // written; without an announced length, at least a disk already too full.
  std::expected<void, std::string> begin(std::optional<std::size_t> announced, const Updater& updater) {
    auto free = free_space(updater);
    if (free && announced && *announced > *free)
      return std::unexpected("disk: not enough free space in " + folder.parent_path().string() + " for the installer (" +
                             mebibytes_up(*announced) + " needed, " + mebibytes_down(*free) + " free)");
    if (free && !announced && *free == 0)
      return std::unexpected("disk: not enough free space in " + folder.parent_path().string() +
                             " for the installer (" + mebibytes_down(kept_free_bytes) + " are kept free)");
    next_check = free_check_every;
    return {};
  }

  // What the installer may still take: the file system's free space less
  // what is kept free for everything else.
  std::optional<std::uint64_t> free_space(const Updater& updater) const {
    if (updater.free_space) return updater.free_space(folder);
    struct statvfs fsinfo {};
    if (::fstatvfs(fd, &fsinfo) != 0) return std::nullopt;
    auto free = static_cast<std::uint64_t>(fsinfo.f_bavail) * fsinfo.f_frsize;
    return free > kept_free_bytes ? free - kept_free_bytes : 0;
  }

  std::unexpected<std::string> ran_out() const {
    return std::unexpected("disk: the free space in " + folder.parent_path().string() +
                           " ran out while the installer was written (" + mebibytes_down(kept_free_bytes) +
                           " are kept free)");
  }

  // A length announced is not a length kept to, and a chunked body has none:
  // the free space is looked at again as the file grows.
  std::expected<void, std::string> check_room(std::size_t piece, const Updater& updater) {
    if (size + piece < next_check) return {};
    auto free = free_space(updater);
    if (free && *free < piece) return ran_out();
    // Closer together as the room shrinks, so the file never passes it.
    next_check = size + std::min(free_check_every, free.value_or(free_check_every));
    return {};
  }

  std::expected<void, std::string> write(std::span<const std::uint8_t> piece) {
    if (hash) hash->update(piece);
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
  auto folder = make_update_folder(temp_root);
  if (!folder) return std::unexpected(folder.error());
  auto fail = [&](std::string error) -> std::expected<Download, std::string> {
    drop_folder(*folder);
    return std::unexpected(std::move(error));
  };
  Receiver receiver;
  receiver.folder = *folder;
  // A signature that cannot be read fails the check after the download, which
  // says why; the digest is taken then, as for a prehashed one.
  if (signs_digest(update.signature).value_or(true)) receiver.hash.emplace();
  const fs::path file = *folder / "download";
  receiver.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (receiver.fd < 0) return fail(os_error("create").error());

  HttpRequest request;
  request.url = update.url;
  request.headers = update.headers;
  request.accept = "application/octet-stream";
  request.user_agent = user_agent();
  request.limits.max_bytes = updater.max_installer_bytes;
  request.limits.total = std::chrono::hours(1);
  request.ca_file = updater.ca_file;
  if (updater.proxy_for) request.proxy = updater.proxy_for(update.url);
  request.body_begin = [&](std::optional<std::size_t> announced) { return receiver.begin(announced, updater); };
  request.body_write = [&](std::span<const std::uint8_t> piece) -> std::expected<void, std::string> {
    if (auto room = receiver.check_room(piece.size(), updater); !room) return room;
    return receiver.write(piece);
  };
  auto response = updater.fetch(request);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    std::string status = std::to_string(response->status);
    if (!response->reason.empty()) status += " " + response->reason;
    return fail("Download request failed with status: " + status);
  }
  // A fetch that hands the body back whole (a stand-in feed) goes the same way.
  if (!response->body.empty()) {
    if (response->body.size() > updater.max_installer_bytes)
      return fail("http: " + update.url + ": the response is larger than " +
                  std::to_string(updater.max_installer_bytes) + " bytes");
    if (auto room = receiver.begin(response->body.size(), updater); !room) return fail(room.error());
    if (auto wrote = receiver.write(response->body.bytes()); !wrote) return fail(wrote.error());
  }
  if (::fsync(receiver.fd) != 0) return fail(os_error("fsync").error());
  if (::close(std::exchange(receiver.fd, -1)) != 0) return fail(os_error("close").error());
  Download out{*folder, file, receiver.size, std::nullopt};
  if (receiver.hash) out.blake2b = receiver.hash->final();
  return out;
}

std::expected<std::string, std::string> url_file_name(const std::string& url) {
  auto parts = shell::parse_url(url);
  if (!parts) return std::unexpected(parts.error());
  auto slash = parts->path.rfind('/');
  const std::string last = slash == std::string::npos ? parts->path : parts->path.substr(slash + 1);
  int length = 0;
  char* decoded = curl_easy_unescape(nullptr, last.c_str(), static_cast<int>(last.size()), &length);
  if (decoded == nullptr) return std::unexpected("url: \"" + url + "\": cannot decode its path");
  std::string name(decoded, static_cast<std::size_t>(length));
  curl_free(decoded);
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return std::unexpected("url: \"" + url + "\" names no file");
  return name;
}

std::expected<void, std::string> verify_installer(const Updater& updater, const PendingUpdate& update,
                                                  std::span<const std::uint8_t> bytes,
                                                  const std::optional<std::array<std::uint8_t, 64>>& blake2b) {
  auto comment = verify_base64(updater.settings.pubkey, update.signature, bytes, blake2b);
  if (!comment) return std::unexpected(comment.error());
  auto name = url_file_name(update.url);
  if (!name) return std::unexpected(name.error());
  auto signed_version = signed_release_version(*comment, *name);
  if (!signed_version) return std::unexpected(signed_version.error());
  if (to_string(*signed_version) != update.version)
    return std::unexpected("signature: the signed version \"" + *trusted_comment_version(*comment) +
                           "\" is not the release's version " + update.version);
  return {};
}

std::vector<std::string> deb_handoff_argv(const std::vector<std::string>& install_command, const fs::path& package,
                                          const fs::path& signature, const fs::path& folder, const fs::path& program,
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
  argv.push_back(signature.string());
  argv.push_back(program.string());
  argv.insert(argv.end(), program_args.begin(), program_args.end());
  return argv;
}

// The signature file beside the download, owner-only like it.
std::expected<fs::path, std::string> write_signature_file(const fs::path& folder, const fs::path& package,
                                                          std::string_view signature_base64) {
  auto text = decode_base64(signature_base64);
  if (!text) return std::unexpected(std::string("signature: not valid Base64"));
  const fs::path file = package.string() + ".minisig";
  Receiver out;
  out.folder = folder;
  out.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out.fd < 0) return os_error("create");
  if (auto wrote = out.write(*text); !wrote) return std::unexpected(wrote.error());
  if (::fsync(out.fd) != 0) return os_error("fsync");
  if (::close(std::exchange(out.fd, -1)) != 0) return os_error("close");
  return file;
}

std::expected<Handover, std::string> fetch_installer(const Updater& updater, const PendingUpdate& update) {
  std::error_code ec;
  // Absolute, so the installer reads the package as a file and not as a name.
  auto temp_root = fs::temp_directory_path(ec);
  if (!ec) temp_root = fs::absolute(temp_root, ec);
  if (ec) return std::unexpected("temp: " + ec.message());
  auto download = download_installer(updater, update, temp_root);
  if (!download) return std::unexpected(download.error());
  auto fail = [&](std::string error) -> std::expected<Handover, std::string> {
    drop_folder(download->folder);
    return std::unexpected(std::move(error));
  };
  {
    // The legacy form reads the whole file; the prehashed form only the digest
    // taken while it arrived.
    auto mapped = MappedFile::open(download->file);
    if (!mapped) return fail(mapped.error());
    if (auto ok = verify_installer(updater, update, mapped->bytes(), download->blake2b); !ok) return fail(ok.error());
    auto kind = recognise_installer(mapped->bytes());
    if (!kind) return fail(kind.error());
    if (*kind != InstallerKind::Deb && *kind != InstallerKind::Zip)
      return fail("invalid updater binary format");  // a Windows installer
  }
  // Under the name it was signed for: the installing side checks that name again.
  auto name = url_file_name(update.url);
  if (!name) return fail(name.error());
  Handover out{download->folder, download->folder / *name, {}};
  if (::rename(download->file.c_str(), out.file.c_str()) != 0) return fail(os_error("rename").error());
  auto signature = write_signature_file(download->folder, out.file, update.signature);
  if (!signature) return fail(signature.error());
  out.signature = *signature;
  return out;
}

std::expected<void, std::string> hand_off(shell::App app, const Updater& updater, const Handover& handover) {
  auto give_up = [&](std::string error) -> std::expected<void, std::string> {
    drop_folder(handover.folder);
    return std::unexpected(std::move(error));
  };
  auto again = shell::restart_command(app);
  if (!again) return give_up("install: " + again.error());
  if (updater.settings.deb_install_command.empty())
    return give_up("install: no package install command is configured");
  std::vector<std::string> program_args(again->begin() + 1, again->end());
  // From here the folder is the installer's: its command line removes it.
  release_folder(handover.folder);
  auto started = shell::spawn_detached(deb_handoff_argv(updater.settings.deb_install_command, handover.file,
                                                        handover.signature, handover.folder, again->front(),
                                                        program_args));
  if (!started) return give_up("install: " + started.error());
  shell::exit_process(app, 0);
  return {};
}

}  // namespace rolodeck::updates
