/*
 * Maps a file read-only and passes the mapping on by move, so that one object at a time owns it
 * and unmaps it. data_ and size_ change together: null and 0 stand for an empty file or an object
 * moved from.
 */
#include "updates/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace rolodeck::updates {

namespace {

std::unexpected<std::string> os_error(const char* step) { return std::unexpected(std::string(step) + ": " + std::strerror(errno)); }

}  // namespace

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // The old mapping must go before its address is overwritten, or nothing could unmap it.
    if (data_) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

std::expected<MappedFile, std::string> MappedFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_error("open");
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The message is built before close, which may change errno.
    auto error = os_error("stat");
    ::close(fd);
    return error;
  }
  MappedFile out;
  // mmap refuses a length of zero, so an empty file succeeds with no mapping.
  if (st.st_size > 0) {
    void* data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
      auto error = os_error("mmap");
      ::close(fd);
      return error;
    }
    (void)::madvise(data, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
    out.data_ = data;
    out.size_ = static_cast<std::size_t>(st.st_size);
  }
  ::close(fd);
  return out;
}

}  // namespace rolodeck::updates
