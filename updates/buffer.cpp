/*
 * Holds bytes in a private anonymous mapping that append fills, calling reserve when room runs
 * out. A null data_ goes with zero size and capacity, so a moved-from or released buffer can be
 * filled again.
 */
#include "updates/buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace rolodeck::updates {

namespace {

constexpr std::size_t page = 4096;
constexpr std::size_t huge_page = 2 << 20;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

ByteBuffer::ByteBuffer(std::string_view text) { append(text.data(), text.size()); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

// The parameter is already a copy or a moved value; after the swaps its destructor unmaps the old
// bytes, which also makes self-assignment harmless.
ByteBuffer& ByteBuffer::operator=(ByteBuffer other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  return *this;
}

ByteBuffer::~ByteBuffer() { release(); }

void ByteBuffer::release() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

bool ByteBuffer::reserve(std::size_t bytes, bool prefault) {
  if (bytes <= capacity_) return true;
  // Untouched pages cost nothing, so the mapping can be generous.
  std::size_t wanted = round_up(bytes, bytes >= huge_page ? huge_page : page);
  void* fresh = data_ == nullptr ? ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
  // A failed mremap leaves the old mapping in place, and no member has changed yet, so the bytes
  // held so far stay valid.
  if (fresh == MAP_FAILED) return false;
  if (wanted >= huge_page) (void)::madvise(fresh, wanted, MADV_HUGEPAGE);  // a hint; fine without
  if (prefault) (void)::madvise(static_cast<char*>(fresh) + size_, wanted - size_, MADV_POPULATE_WRITE);  // likewise
  data_ = fresh;
  capacity_ = wanted;
  return true;
}

bool ByteBuffer::append(const void* data, std::size_t size) {
  if (size == 0) return true;
  // Doubling keeps small appends from remapping each time: with 4096 bytes full, one more asks for
  // 8192. Growth may move the mapping, so earlier views go stale.
  if (size_ + size > capacity_ && !reserve(std::max(size_ + size, capacity_ * 2))) return false;
  std::memcpy(static_cast<char*>(data_) + size_, data, size);
  size_ += size;
  return true;
}

}  // namespace rolodeck::updates
