// A byte buffer for large downloads. An installer is held in memory until its
// signature is checked; backed by its own mapping, the buffer grows without
// copying (mremap) and asks for huge pages, so a 256 MiB body costs few page
// faults and no second copy while it grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rolodeck::updates {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(std::string_view text);  // NOLINT: a copy of the text (tests, small bodies)
  ByteBuffer(const char* text) : ByteBuffer(std::string_view(text)) {}
  ByteBuffer(const std::string& text) : ByteBuffer(std::string_view(text)) {}
  ByteBuffer(const ByteBuffer& other) : ByteBuffer(other.view()) {}
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer other) noexcept;
  ~ByteBuffer();

  // Makes room for `bytes` in all; false when the memory cannot be had.
  // `prefault`: the size is known, so the pages are made in one go rather
  // than one fault at a time as the bytes arrive.
  bool reserve(std::size_t bytes, bool prefault = false);
  bool append(const void* data, std::size_t size);
  void release();  // frees the memory at once

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {static_cast<const char*>(data_), size_}; }
  std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

  friend bool operator==(const ByteBuffer& a, std::string_view b) { return a.view() == b; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace rolodeck::updates
