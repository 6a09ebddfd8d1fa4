#pragma once
// An independent reader of the ZIP bytes our archives are made of, for tests: every field of the
// end record, the central directory and each local header, read by offset with no library, so a
// test can check each field itself rather than trust a tool that forgives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::test::zip {

struct Header {  // the fields the local and the central header share
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t size = 0;
  std::uint16_t extra_length = 0;
  std::string name;
};

struct Entry {
  Header central;
  Header local;
  std::uint16_t version_made_by = 0;
  std::uint16_t comment_length = 0;
  std::uint16_t disk = 0;
  std::uint16_t internal_attributes = 0;
  std::uint32_t external_attributes = 0;
  std::uint32_t local_offset = 0;
  std::string data;  // the compressed bytes after the local header
};

struct Archive {
  std::vector<Entry> entries;
  std::uint16_t end_entries_on_disk = 0;
  std::uint16_t end_entries_total = 0;
  std::uint32_t directory_size = 0;
  std::uint32_t directory_offset = 0;
  std::uint16_t comment_length = 0;
  bool has_zip64_end = false;
  std::string error;  // what did not parse; empty when all did
};

inline std::uint32_t read_le(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// Reads the 26 bytes after a signature and version-made-by (central) or the signature (local).
inline Header read_header(std::string_view bytes, std::size_t at, std::size_t name_at, std::uint16_t name_length) {
  Header h;
  h.version_needed = static_cast<std::uint16_t>(read_le(bytes, at, 2));
  h.flags = static_cast<std::uint16_t>(read_le(bytes, at + 2, 2));
  h.method = static_cast<std::uint16_t>(read_le(bytes, at + 4, 2));
  h.time = static_cast<std::uint16_t>(read_le(bytes, at + 6, 2));
  h.date = static_cast<std::uint16_t>(read_le(bytes, at + 8, 2));
  h.crc = read_le(bytes, at + 10, 4);
  h.compressed_size = read_le(bytes, at + 14, 4);
  h.size = read_le(bytes, at + 18, 4);
  h.extra_length = static_cast<std::uint16_t>(read_le(bytes, at + 24, 2));
  h.name = std::string(bytes.substr(name_at, name_length));
  return h;
}

inline bool read_local(std::string_view bytes, Entry& e) {
  std::size_t const at = e.local_offset;
  if (at + 30 > bytes.size() || read_le(bytes, at, 4) != 0x04034b50) return false;
  auto const name_length = static_cast<std::uint16_t>(read_le(bytes, at + 26, 2));
  e.local = read_header(bytes, at + 4, at + 30, name_length);
  std::size_t const data_at = at + 30 + name_length + e.local.extra_length;
  if (data_at + e.central.compressed_size > bytes.size()) return false;
  e.data = std::string(bytes.substr(data_at, e.central.compressed_size));
  return true;
}

inline Archive parse(std::string_view bytes) {
  Archive a;
  if (bytes.size() < 22 || read_le(bytes, bytes.size() - 22, 4) != 0x06054b50) {
    a.error = "no end record at the very end (a comment or trailing bytes?)";
    return a;
  }
  std::size_t const end = bytes.size() - 22;
  a.end_entries_on_disk = static_cast<std::uint16_t>(read_le(bytes, end + 8, 2));
  a.end_entries_total = static_cast<std::uint16_t>(read_le(bytes, end + 10, 2));
  a.directory_size = read_le(bytes, end + 12, 4);
  a.directory_offset = read_le(bytes, end + 16, 4);
  a.comment_length = static_cast<std::uint16_t>(read_le(bytes, end + 20, 2));
  // Readers look for the ZIP64 locator right before the classic end record.
  a.has_zip64_end = end >= 20 && read_le(bytes, end - 20, 4) == 0x07064b50;
  std::size_t at = a.directory_offset;
  while (at < static_cast<std::size_t>(a.directory_offset) + a.directory_size) {
    if (at + 46 > bytes.size() || read_le(bytes, at, 4) != 0x02014b50) {
      a.error = "bad central header at " + std::to_string(at);
      return a;
    }
    Entry e;
    e.version_made_by = static_cast<std::uint16_t>(read_le(bytes, at + 4, 2));
    auto const name_length = static_cast<std::uint16_t>(read_le(bytes, at + 28, 2));
    e.central = read_header(bytes, at + 6, at + 46, name_length);
    e.comment_length = static_cast<std::uint16_t>(read_le(bytes, at + 32, 2));
    e.disk = static_cast<std::uint16_t>(read_le(bytes, at + 34, 2));
    e.internal_attributes = static_cast<std::uint16_t>(read_le(bytes, at + 36, 2));
    e.external_attributes = read_le(bytes, at + 38, 4);
    e.local_offset = read_le(bytes, at + 42, 4);
    if (!read_local(bytes, e)) {
      a.error = "bad local header for " + e.central.name;
      return a;
    }
    at += 46 + name_length + e.central.extra_length + e.comment_length;
    a.entries.push_back(std::move(e));
  }
  if (at != end) a.error = "the central directory does not end where the end record starts";
  return a;
}

}  // namespace vt::test::zip
