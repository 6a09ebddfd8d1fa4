#pragma once
// A small ZIP writer with the fields our archives promise and nothing else: folders stored, files
// deflated, every time 1980-01-01 00:00, Unix modes 040755 and 0100644, the UTF-8 name flag only
// for names outside ASCII, no extra fields, no comments, no encryption. Sizes and offsets stay in
// the classic 32-bit fields (the archive limits keep them far below 4 GiB; anything larger is
// refused); only a folder tree of more than 65,535 entries gets the ZIP64 end record it needs.
#include "core/result.hpp"
#include "platform/zip_fs.hpp"
#include "server/zip/zip_deflate.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vt::server {

// Not thread-safe: one writer, one thread.
class ZipWriter {
 public:
  explicit ZipWriter(platform::OutputFile out) : out_(std::move(out)) {}

  // The folder entry "<name>/": stored, no data. A name already written is refused.
  Result<void> add_folder(std::string_view name);
  // A file entry with content deflated by a Deflater. A name already written is refused.
  Result<void> add_file(std::string_view name, DeflatedData const& data);
  // Writes the central directory and the end record, then closes the file.
  Result<void> finish();

 private:
  struct CentralEntry {
    std::string name;
    bool folder = false;
    std::uint32_t crc = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
  };

  Result<void> begin_entry(CentralEntry entry);
  Result<void> put(std::string_view bytes);
  Result<void> flush();
  Result<void> write_end_records(std::uint64_t directory_offset, std::uint64_t directory_size);

  platform::OutputFile out_;
  std::string buffer_;
  std::uint64_t offset_ = 0;  // bytes written so far, buffered ones included
  std::vector<CentralEntry> entries_;
  std::unordered_set<std::string> names_;
};

}  // namespace vt::server
