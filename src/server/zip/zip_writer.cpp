/*
 * Writes a ZIP archive in one pass. Each add call appends a local header, and for files the
 * deflated bytes, and records a central entry; finish then writes the central directory and end
 * record(s), flushes and closes the file. Bytes pass through put, which advances offset_ (the
 * archive position stored as each entry's and the directory's offset) and buffers up to 256 KiB.
 */
#include "server/zip/zip_writer.hpp"

#include <limits>

namespace vt::server {

namespace {

constexpr std::uint16_t kVersionNeeded = 20;                    // 2.0: deflate and folders
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;         // host 3 = Unix, so unzip reads the modes
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kFlagUtf8 = 1 << 11;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kDosTime = 0;                           // 00:00:00
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;     // 1980-01-01
constexpr std::uint32_t kFolderAttributes = (040755u << 16) | 0x10;  // plus the MS-DOS folder bit
constexpr std::uint32_t kFileAttributes = 0100644u << 16;
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kFlushAt = 256 * 1024;

// Little-endian: put16(out, 0x1234) appends 0x34 then 0x12; put32 and put64 write their low half
// first.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xffff));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & kMax32));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

bool is_ascii(std::string_view name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Bit 11 marks the name as UTF-8, so "café" gets the flag and "cafe" gets 0.
std::uint16_t flags_for(std::string_view name) { return is_ascii(name) ? 0 : kFlagUtf8; }

// The fields the local and the central header share, from "version needed" to "extra length".
void put_common(std::string& out, std::string_view name, bool folder, std::uint32_t crc, std::uint32_t compressed,
                std::uint32_t size) {
  put16(out, kVersionNeeded);
  put16(out, flags_for(name));
  put16(out, folder ? kStored : kDeflated);
  put16(out, kDosTime);
  put16(out, kDosDate);
  put32(out, crc);
  put32(out, compressed);
  put32(out, size);
  put16(out, static_cast<std::uint16_t>(name.size()));
  put16(out, 0);  // no extra fields
}

}  // namespace

Result<void> ZipWriter::add_folder(std::string_view name) {
  return begin_entry(CentralEntry{std::string(name) + "/", true, 0, 0, 0, 0});
}

Result<void> ZipWriter::add_file(std::string_view name, DeflatedData const& data) {
  // Checked before the casts below, so a size above 32 bits is refused rather than truncated.
  if (data.size > kMax32 || data.compressed_size > kMax32) return fail("an entry is too large for the archive");
  CentralEntry entry{std::string(name), false, data.crc, static_cast<std::uint32_t>(data.compressed_size),
                     static_cast<std::uint32_t>(data.size), 0};
  if (auto begun = begin_entry(std::move(entry)); !begun) return begun;
  if (auto head = put(data.head); !head) return head;
  // Compressed bytes not held in head wait in spill: 300,000 compressed bytes with a 65,536-byte
  // head leave 234,464 to copy.
  std::uint64_t const spilled = data.compressed_size - data.head.size();
  if (spilled == 0) return {};
  if (!data.spill) return fail("deflated data went missing");
  // Buffered header bytes must reach the file before append_copy writes after them; offset_ is
  // advanced by hand because put is bypassed.
  if (auto flushed = flush(); !flushed) return flushed;
  offset_ += spilled;
  return out_.append_copy(*data.spill, spilled);
}

Result<void> ZipWriter::begin_entry(CentralEntry entry) {
  if (entry.name.size() > 0xffff) return fail("an entry name is too long: " + entry.name);
  // The entry's start offset is stored in 32 bits, so an archive already past that is refused
  // here.
  if (offset_ > kMax32) return fail("the archive would pass 4 GiB");
  // A repeated name is refused before any header is written or any entry recorded.
  if (!names_.insert(entry.name).second) return fail("duplicate entry name: " + entry.name);
  entry.offset = static_cast<std::uint32_t>(offset_);
  std::string header;
  header.reserve(30 + entry.name.size());
  put32(header, 0x04034b50);
  put_common(header, entry.name, entry.folder, entry.crc, entry.compressed_size, entry.size);
  header += entry.name;
  entries_.push_back(std::move(entry));
  return put(header);
}

Result<void> ZipWriter::finish() {
  // The directory begins where the last entry ended; its size is whatever the loop adds to
  // offset_.
  std::uint64_t const directory_offset = offset_;
  for (CentralEntry const& e : entries_) {
    std::string record;
    record.reserve(46 + e.name.size());
    put32(record, 0x02014b50);
    put16(record, kVersionMadeBy);
    put_common(record, e.name, e.folder, e.crc, e.compressed_size, e.size);
    put16(record, 0);  // comment length
    put16(record, 0);  // disk number
    put16(record, 0);  // internal attributes
    put32(record, e.folder ? kFolderAttributes : kFileAttributes);
    put32(record, e.offset);
    record += e.name;
    if (auto r = put(record); !r) return r;
  }
  if (auto r = write_end_records(directory_offset, offset_ - directory_offset); !r) return r;
  if (auto r = flush(); !r) return r;
  return out_.close();
}

Result<void> ZipWriter::write_end_records(std::uint64_t directory_offset, std::uint64_t directory_size) {
  if (directory_offset > kMax32 || directory_size > kMax32) return fail("the archive would pass 4 GiB");
  std::uint64_t const count = entries_.size();
  std::string end;
  if (count > 0xffff) {  // the classic record counts only to 65,535
    // The ZIP64 record sits right after the central directory, and the locator that follows it
    // points back to this offset.
    std::uint64_t const zip64_end_offset = offset_;
    put32(end, 0x06064b50);
    put64(end, 44);  // size of the rest of this record
    put16(end, kVersionMadeBy);
    put16(end, kVersionZip64);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, directory_size);
    put64(end, directory_offset);
    put32(end, 0x07064b50);  // locator
    put32(end, 0);
    put64(end, zip64_end_offset);
    put32(end, 1);
  }
  // Past 65,535 entries the classic counts read 0xffff and the real count is in the ZIP64 record:
  // 70,000 entries write 0xffff here and 70,000 above.
  std::uint16_t const classic_count = count > 0xffff ? 0xffff : static_cast<std::uint16_t>(count);
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, classic_count);
  put16(end, classic_count);
  // These casts cannot truncate; both values were checked against kMax32 on entry.
  put32(end, static_cast<std::uint32_t>(directory_size));
  put32(end, static_cast<std::uint32_t>(directory_offset));
  put16(end, 0);  // comment length
  return put(end);
}

Result<void> ZipWriter::put(std::string_view bytes) {
  buffer_ += bytes;
  offset_ += bytes.size();
  // Reaching 256 KiB triggers a write, so an archive is never held whole in memory.
  if (buffer_.size() >= kFlushAt) return flush();
  return {};
}

Result<void> ZipWriter::flush() {
  if (buffer_.empty()) return {};
  auto written = out_.write_all(buffer_);
  // The buffer is emptied whether or not the write succeeded; the write's result is what is
  // returned.
  buffer_.clear();
  return written;
}

}  // namespace vt::server
