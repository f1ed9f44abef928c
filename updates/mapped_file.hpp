// A file mapped read-only, for reading a large installer without copying it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace rolodeck::updates {

// A file's bytes, mapped read-only: they live in the page cache, not in the
// program's heap, and only the pages read are brought in.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
  std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

  static std::expected<MappedFile, std::string> open(const std::filesystem::path& path);

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace rolodeck::updates
