#include "server/listing_model.hpp"

#include "core/unicode.hpp"
#include "platform/dir_listing.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace vt::server {

namespace {

// Takes the raw name over without a copy when it is already valid UTF-8 (the common case).
ListingEntry make_entry(platform::DirEntry&& raw) {
  ListingEntry e;
  e.name = is_valid_utf8(raw.name) ? std::move(raw.name) : lossy_utf8(raw.name);
  e.is_dir = raw.is_dir;
  e.size = raw.size;
  e.key = to_lower_unicode(e.name);
  return e;
}

// Sorting small records instead of entries: most comparisons end in the first eight bytes, read
// as one big-endian number (zero-padded, and names hold no NUL byte, so a prefix sorts first).
struct SortRecord {
  std::uint64_t prefix;
  std::string_view key;
  std::uint32_t index;  // ties keep enumeration order, as a stable sort would
};

std::uint64_t key_prefix(std::string_view key) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  return v;
}

bool sorts_before(SortRecord const& a, SortRecord const& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  int const c = a.key.compare(b.key);  // char_traits<char> compares as unsigned char: UTF-8 byte order
  return c != 0 ? c < 0 : a.index < b.index;
}

}  // namespace

// Cost for n entries: one read of the folder plus at most one stat per non-folder entry (in the
// platform layer), one lower-casing per entry (computed here once and reused by the sort and
// the page), and an O(n log n) sort of small records with one move of each entry afterwards.
Result<Listing> load_listing(std::filesystem::path const& folder) {
  auto raw = platform::list_directory(folder);
  if (!raw) return raw.error();
  Listing listing;
  listing.files.reserve(raw->size());
  for (platform::DirEntry& entry : *raw) {
    // Dot names stay hidden: partial uploads and the usual hidden files.
    if (entry.name.starts_with('.')) continue;
    auto& list = entry.is_dir ? listing.folders : listing.files;
    list.push_back(make_entry(std::move(entry)));
  }
  sort_entries(listing.folders);
  sort_entries(listing.files);
  return listing;
}

void sort_entries(std::vector<ListingEntry>& entries) {
  std::vector<SortRecord> order;
  order.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    order.push_back({key_prefix(entries[i].key), entries[i].key, static_cast<std::uint32_t>(i)});
  std::sort(order.begin(), order.end(), sorts_before);
  std::vector<ListingEntry> sorted;
  sorted.reserve(entries.size());
  for (SortRecord const& r : order) sorted.push_back(std::move(entries[r.index]));
  entries = std::move(sorted);
}

void append_size_text(std::string& out, std::uint64_t bytes) {
  std::array<char, 32> buf{};
  char* const end = buf.data() + buf.size();
  if (bytes < 1024) {
    char* p = std::to_chars(buf.data(), end, bytes).ptr;
    out.append(buf.data(), p);
    out += " B";
    return;
  }
  constexpr std::array<std::string_view, 4> kUnits = {" KB", " MB", " GB", " TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  // Rounds like printf's "%.1f", without its cost per row.
  char* p = std::to_chars(buf.data(), end, value, std::chars_format::fixed, 1).ptr;
  out.append(buf.data(), p);
  out += kUnits[unit];
}

std::string size_text(std::uint64_t bytes) {
  std::string out;
  append_size_text(out, bytes);
  return out;
}

}  // namespace vt::server
