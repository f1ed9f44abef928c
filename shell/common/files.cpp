/*
 * Creates folders, moves, reads and writes files on plain POSIX calls, and hands failures back as
 * text instead of throwing. A save through replace_file goes to a temporary file beside the target
 * and is renamed over it, so a reader sees the old content or the new, never a mix. The temporary
 * name carries the process id, which remove_orphaned_temp_files reads back to tell a dead
 * process's leftovers from a save under way. disk_problem sorts the error texts made here into
 * kinds.
 */
#include "shell/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

namespace shell {

// Makes missing parents first, by recursion, each with mode 0700; folders that already exist keep
// the mode they have. An empty path counts as done.
std::expected<void, std::string> create_private_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (auto parent = dir.parent_path(); !parent.empty() && parent != dir) {
    if (auto st = create_private_directories(parent); !st) return st;
  }
  // EEXIST may mean that another process made the folder just now, or that a file has the name;
  // the check after it tells the two apart.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::generic_category().message(errno));
  if (!std::filesystem::is_directory(dir, ec)) return std::unexpected(std::generic_category().message(ENOTDIR));
  return {};
}

std::expected<void, std::string> make_private_directory(const std::filesystem::path& dir) {
  if (auto st = create_private_directories(dir); !st) return st;
  // The mode is set on the folder that was opened, not on whatever the name
  // points at a moment later.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::generic_category().message(errno));
  struct stat st {};
  int rc = ::fstat(fd, &st);
  int saved = rc != 0 ? errno : 0;
  // A folder of another user is refused even when its mode would do, since its owner could open it
  // up again at will.
  if (rc == 0 && st.st_uid != ::geteuid()) saved = EPERM;
  if (saved == 0 && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) saved = errno;
  ::close(fd);
  if (saved != 0) return std::unexpected(std::generic_category().message(saved));
  return {};
}

namespace {

// rename() that fails when the new name exists, whatever is there.
int rename_no_replace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL comes from a file system that doesn't know the flag, ENOSYS from a kernel without the
  // call. Other errors, EEXIST among them, are final and stay in errno for the caller.
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // Without the flag: a hard link fails on any name that exists, a link's too.
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

}  // namespace

// Never replaces content: only an empty regular file at `to` gives way. The second try refuses an
// existing name too, so a file that turns up after the unlink is kept and the move fails.
std::expected<void, std::string> move_into_place(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto failed = [](int error) { return std::unexpected("rename: " + std::generic_category().message(error)); };
  if (rename_no_replace(from.c_str(), to.c_str()) == 0) return {};
  if (errno != EEXIST) return failed(errno);
  struct stat st {};
  // lstat looks at the name itself, so a link to an empty file isn't taken for one.
  if (::lstat(to.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return failed(EEXIST);
  if (::unlink(to.c_str()) != 0 && errno != ENOENT) return failed(errno);
  if (rename_no_replace(from.c_str(), to.c_str()) != 0) return failed(errno);
  return {};
}

void remove_orphaned_temp_files(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::string_view rest(name);
    if (!rest.starts_with(prefix) || !rest.ends_with(suffix) || rest.size() <= prefix.size() + suffix.size()) continue;
    rest.remove_prefix(prefix.size());
    pid_t pid = 0;
    auto [after, parsed] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    const char* pid_end = rest.data() + rest.size() - suffix.size();
    // With prefix ".a." and suffix ".tmp", ".a.4242.0.tmp" leaves "4242.0.tmp": the pid is 4242
    // and the next character a dot, so it goes on. "42x.tmp" stops at the x and is skipped.
    if (parsed != std::errc() || pid <= 0 || (after != pid_end && *after != '.')) continue;
    // Signal 0 only asks whether the process exists. EPERM means that it does, under another user,
    // so ESRCH alone marks the file as orphaned.
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;  // its owner may still be saving
    std::error_code ignored;
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

namespace {

std::atomic<unsigned> temp_counter{0};

std::unexpected<std::string> step_error(const char* step, int err) {
  return std::unexpected(std::string(step) + ": " + std::strerror(err));
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view text, unsigned mode,
                                              bool keep_mode) {
  const std::filesystem::path folder = path.parent_path();
  // In the target's own folder, because rename can't cross file systems. The pid keeps processes
  // apart and the counter the saves within one, as in ".settings.json.4242.0.tmp".
  const std::filesystem::path temp =
      folder / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "." +
                std::to_string(temp_counter.fetch_add(1)) + ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return step_error("create", errno);
  // `err` is taken by value at the call, before close and unlink can change errno.
  auto discard = [&](const char* step, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return step_error(step, err);
  };
  struct stat old {};
  // fchmod isn't narrowed by the umask, so the old bits carry over exactly. Without an old file
  // the `mode` given to open stands, less the umask.
  if (keep_mode && ::stat(path.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0)
    return discard("chmod", errno);
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text; `done` carries on from there.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return discard("write", errno);
    done += static_cast<std::size_t>(n);
  }
  // Must come before the rename: otherwise a crash could leave the new name on data that never
  // reached the disk.
  if (::fsync(fd) != 0) return discard("fsync", errno);
  // Not through discard(), which would close the descriptor a second time; by then another thread
  // might own that number.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return step_error("close", err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return step_error("rename", err);
  }
  // The rename is durable once the folder is synced; best effort.
  if (int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

namespace {

std::string kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

std::expected<std::string, ReadError> read_data_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto failed = [](ReadProblem problem, std::string why) {
    return std::unexpected(ReadError{problem, "read: " + std::move(why)});
  };
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // Missing is kept apart from Failed so that a caller can treat a first start differently from a
  // disk error.
  if (fd < 0) return failed(errno == ENOENT ? ReadProblem::Missing : ReadProblem::Failed, std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(ReadProblem::Failed, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return failed(ReadProblem::Failed, std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) return failed(ReadProblem::Refused, path.string() + " is " + kind_of(st.st_mode));
  const std::string too_big = path.string() + " is larger than " + std::to_string(max_bytes) + " bytes";
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return failed(ReadProblem::Refused, too_big);
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(ReadProblem::Failed, std::strerror(errno));
    // The one way out with the text: read gives 0 at the end of the file. An empty file gives an
    // empty string, not an error.
    if (n == 0) return text;
    // It may have grown since it was looked at.
    if (static_cast<std::size_t>(n) > max_bytes - text.size()) return failed(ReadProblem::Refused, too_big);
    text.append(buf, static_cast<std::size_t>(n));
  }
}

// Writes in place, unlike replace_file: the old content is gone once the file is open, and a
// failure midway leaves it short. A link as the last part of the path is refused, and 0600 applies
// only to a file made here.
std::expected<void, std::string> overwrite_file(const std::filesystem::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return step_error("open", errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return step_error("write", err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return step_error("fsync", err);
  }
  if (::close(fd) != 0) return step_error("close", errno);
  return {};
}

// Searches for the system's own wording, so the text must have been made under the same locale as
// this call. The step in front, as in "write: ", doesn't matter.
DiskProblem disk_problem(std::string_view error) {
  for (int full : {ENOSPC, EDQUOT})
    if (error.find(std::strerror(full)) != std::string_view::npos) return DiskProblem::Full;
  if (error.find(std::strerror(EROFS)) != std::string_view::npos) return DiskProblem::ReadOnly;
  for (int refused : {EACCES, EPERM})
    if (error.find(std::strerror(refused)) != std::string_view::npos) return DiskProblem::NoAccess;
  return DiskProblem::Other;
}

}  // namespace shell
