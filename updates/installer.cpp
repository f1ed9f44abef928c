/*
 * Turns a file on disk into a .deb path that can be installed. The first bytes decide the kind: a
 * .deb is renamed within its folder, while a ZIP is unpacked through libarchive into a fresh
 * subfolder and searched for a .deb. The unpacking maps entry names to paths inside that subfolder
 * and stops at the first entry it refuses. Failures come back as error strings, and what was
 * already written stays on disk for the caller to remove.
 */
#include "updates/installer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "updates/http.hpp"
#include "updates/mapped_file.hpp"

namespace rolodeck::updates {

namespace fs = std::filesystem;

namespace {

// The length is compared first, so a file shorter than the prefix, even an empty one, gives false
// without a read past its end.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Closes the descriptor on every path out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A write may take fewer bytes than asked, so the loop advances by what was taken; an interrupted
// call is simply repeated.
std::expected<void, std::string> write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("zip: write: " + std::string(std::strerror(errno)));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// The entry's path as a relative path that stays inside the folder, or none.
std::optional<fs::path> contained(const char* name) {
  if (name == nullptr || *name == '\0') return std::nullopt;
  // Archives made on Windows may separate with backslashes and name drives;
  // judged with both separators, "..\x" and "C:x" leave the folder there too.
  std::string text(name);
  for (auto& c : text)
    if (c == '\\') c = '/';
  // Any second character ':' is refused, so "C:x" and "C:/x" both fail here although POSIX sees
  // "C:x" as a plain relative name.
  if (text.size() >= 2 && text[1] == ':') return std::nullopt;
  fs::path p(text);
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return std::nullopt;
  for (const auto& part : p)
    if (part == "..") return std::nullopt;
  // The result is built from the name as given, not from the copy with its slashes changed:
  // "a/./b.deb" becomes "a/b.deb", while "a\b.deb" stays one file name. A name that comes down to
  // the folder itself, such as "./", gives none.
  auto normal = fs::path(name).lexically_normal();
  if (normal.empty() || normal == ".") return std::nullopt;
  return normal;
}

}  // namespace

std::expected<InstallerKind, std::string> recognise_installer(std::span<const std::uint8_t> b) {
  if (starts_with(b, {'P', 'K', 3, 4}) || starts_with(b, {'P', 'K', 5, 6}) || starts_with(b, {'P', 'K', 7, 8}) ||
      starts_with(b, {'P', 'K', '0', '0', 'P', 'K', 3, 4}))
    return InstallerKind::Zip;
  if (starts_with(b, {'M', 'Z'})) return InstallerKind::Nsis;
  if (starts_with(b, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return InstallerKind::Msi;
  if (starts_with(b, {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'})) return InstallerKind::Deb;
  return std::unexpected(std::string("invalid updater binary format"));
}

// `bytes` must stay valid throughout, since libarchive reads from that memory as entries are
// unpacked. An error partway leaves the earlier entries' files in `folder`.
std::expected<std::vector<fs::path>, std::string> extract_zip(std::span<const std::uint8_t> bytes,
                                                             const fs::path& folder, std::uint64_t max_total) {
  std::unique_ptr<archive, ArchiveDeleter> in(archive_read_new());
  if (!in) return std::unexpected(std::string("zip: out of memory"));
  archive_read_support_format_zip(in.get());
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected("zip: " + std::string(archive_error_string(in.get())));

  std::vector<fs::path> files;
  std::uint64_t total = 0;
  archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // A warning still leaves a usable header, so the entry goes on to the checks below.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return std::unexpected("zip: " + std::string(archive_error_string(in.get())));
    const char* name = archive_entry_pathname(entry);
    std::string shown = name ? name : "";
    auto relative = contained(name);
    if (!relative) return std::unexpected("zip: entry \"" + shown + "\" would leave the folder");
    // Links are looked for before the type is used, because a hard link need not show itself in
    // the entry's file type.
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr ||
        archive_entry_filetype(entry) == AE_IFLNK)
      return std::unexpected("zip: entry \"" + shown + "\" is a link");
    fs::path target = folder / *relative;
    std::error_code ec;
    if (archive_entry_filetype(entry) == AE_IFDIR) {
      fs::create_directories(target, ec);
      if (ec) return std::unexpected("zip: mkdir: " + ec.message());
      continue;
    }
    if (archive_entry_filetype(entry) != AE_IFREG) return std::unexpected("zip: entry \"" + shown + "\" is not a file");
    // An archive need not list a folder before the files in it, so the parents are made here.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected("zip: mkdir: " + ec.message());
    // O_EXCL|O_NOFOLLOW: never write through anything already there.
    Fd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (out.fd < 0) return std::unexpected("zip: open \"" + shown + "\": " + std::strerror(errno));
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while ((rc = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      // The sum runs over the whole archive and is checked before the block is written. Content of
      // exactly `max_total` bytes passes; one byte more ends the extraction.
      total += size;
      if (total > max_total) return std::unexpected("zip: the archive unpacks to more than " + std::to_string(max_total) + " bytes");
      // Blocks carry their own offset and may skip a gap; seeking there keeps the gap, which reads
      // back as zeros.
      if (::lseek(out.fd, offset, SEEK_SET) < 0) return std::unexpected("zip: seek: " + std::string(std::strerror(errno)));
      if (auto ok = write_all(out.fd, block, size); !ok) return std::unexpected(ok.error());
    }
    // Only the end of the entry's data counts as success, so a warning, tolerated for a header, is
    // an error here.
    if (rc != ARCHIVE_EOF) return std::unexpected("zip: " + std::string(archive_error_string(in.get())));
    files.push_back(target);
  }
  return files;
}

std::expected<fs::path, std::string> find_installer(const std::vector<fs::path>& files,
                                                    const std::vector<std::string>& extensions) {
  for (const auto& file : files) {
    // "Setup.DEB" gives ".DEB", then "DEB", then "deb". The entries of `extensions` must therefore
    // be lower case and without a dot. A file named just ".deb" has no extension and is passed
    // over.
    std::string ext = file.extension().string();
    if (ext.empty()) continue;
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) return file;
  }
  return std::unexpected(std::string("binary for the current target not found in the archive"));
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
    // mkdir fails when the folder already exists, which guarantees extract_zip the empty folder it
    // needs. The mapping stays open until the unpacking is done.
    const fs::path unpacked = folder / "unpacked";
    if (::mkdir(unpacked.c_str(), 0700) != 0) return std::unexpected(std::string("mkdir: ") + std::strerror(errno));
    auto files = extract_zip(mapped->bytes(), unpacked, installer_max_bytes);
    if (!files) return std::unexpected(files.error());
    auto deb = find_installer(*files, {"deb"});
    if (!deb) return std::unexpected(deb.error());
    out.file = *deb;
    return out;
  }
  // Version "1.2.3" gives "rolodeck_1.2.3_amd64.deb". The rename stays within `folder` when `file`
  // lies there, so nothing is copied.
  out.file = folder / ("rolodeck_" + version + "_amd64.deb");
  if (::rename(file.c_str(), out.file.c_str()) != 0) return std::unexpected(std::string("rename: ") + std::strerror(errno));
  return out;
}

}  // namespace rolodeck::updates
