#include "server/files/listing_model.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vt::server {

namespace {

constexpr std::size_t kArenaBlock = 16 * 1024;

enum class Ascii { not_ascii, lower, has_upper };

Ascii classify(std::string_view text) {
  Ascii kind = Ascii::lower;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return Ascii::not_ascii;
    if (c >= 'A' && c <= 'Z') kind = Ascii::has_upper;
  }
  return kind;
}

// The common names (ASCII, already lower-case) cost nothing here: key and name are the bytes
// the system wrote. Everything else is stored once in the arena.
ListingEntry make_entry(platform::DirEntry const& raw, TextArena& text) {
  ListingEntry e{raw.name, raw.name, raw.is_dir, raw.size};
  Ascii const kind = classify(raw.name);
  if (kind == Ascii::has_upper) {
    char* key = text.allocate(raw.name.size());
    std::transform(raw.name.begin(), raw.name.end(), key, [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    e.key = std::string_view(key, raw.name.size());
  } else if (kind == Ascii::not_ascii) {
    if (!is_valid_utf8(raw.name)) e.name = text.store(lossy_utf8(raw.name));
    e.key = text.store(to_lower_unicode(e.name));
  }
  return e;
}

// Sorting small records instead of entries: most comparisons end within the first sixteen
// bytes, read as two big-endian numbers (zero-padded; names hold no NUL byte, so a prefix still
// sorts first). Only longer common prefixes reach memcmp.
struct SortRecord {
  std::uint64_t head;
  std::uint64_t next;
  std::string_view key;
  std::uint32_t index;  // ties keep enumeration order, as a stable sort would
};

std::uint64_t big_endian_word(std::string_view key, std::size_t from) {
  std::uint64_t v = 0;
  for (std::size_t i = from; i < from + 8; ++i) v = (v << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  return v;
}

bool sorts_before(SortRecord const& a, SortRecord const& b) {
  if (a.head != b.head) return a.head < b.head;
  if (a.next != b.next) return a.next < b.next;
  int const c = a.key.compare(b.key);  // char_traits<char> compares as unsigned char: UTF-8 byte order
  return c != 0 ? c < 0 : a.index < b.index;
}

}  // namespace

std::string_view TextArena::store(std::string_view text) {
  char* at = allocate(text.size());
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

char* TextArena::allocate(std::size_t n) {
  if (capacity_ - used_ < n || blocks_.empty()) {
    capacity_ = std::max(kArenaBlock, n);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  used_ += n;
  return at;
}

// Cost for n entries: the folder's own reads plus at most one statx per non-folder entry (in the
// platform layer); names are used where the system wrote them, and a key costs a copy only when
// it differs from its name; the sort moves 40-byte records and then each entry once, in place.
platform::FsResult<Listing> load_listing(platform::File const& folder) {
  auto raw = platform::list_directory(folder);
  if (!raw) return raw.error();
  Listing listing;
  listing.raw = std::move(*raw);
  listing.files.reserve(listing.raw.entries.size());
  for (platform::DirEntry const& entry : listing.raw.entries) {
    // Dot names stay hidden: partial uploads and the usual hidden files.
    if (entry.name.starts_with('.')) continue;
    (entry.is_dir ? listing.folders : listing.files).push_back(make_entry(entry, listing.text));
  }
  sort_entries(listing.folders);
  sort_entries(listing.files);
  return listing;
}

void sort_entries(std::vector<ListingEntry>& entries) {
  std::vector<SortRecord> order;
  order.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    order.push_back({big_endian_word(entries[i].key, 0), big_endian_word(entries[i].key, 8), entries[i].key,
                     static_cast<std::uint32_t>(i)});
  std::sort(order.begin(), order.end(), sorts_before);
  // Each entry moves to its place along the permutation's cycles, with no second vector; a place
  // that is filled points at itself.
  for (std::uint32_t start = 0; start < order.size(); ++start) {
    if (order[start].index == start) continue;
    ListingEntry const first = entries[start];
    std::uint32_t at = start;
    while (order[at].index != start) {
      std::uint32_t const from = order[at].index;
      entries[at] = entries[from];
      order[at].index = at;
      at = from;
    }
    entries[at] = first;
    order[at].index = at;
  }
}

SizeText::SizeText(std::uint64_t bytes) {
  char* const begin = text_.data();
  char* const end = begin + text_.size() - 3;  // room for the unit
  auto append = [&](char* at, std::string_view unit) {
    std::copy(unit.begin(), unit.end(), at);
    size_ = static_cast<std::size_t>(at - begin) + unit.size();
  };
  if (bytes < 1024) {
    append(std::to_chars(begin, end, bytes).ptr, " B");
    return;
  }
  constexpr std::array<std::string_view, 4> kUnits = {" KB", " MB", " GB", " TB"};
  std::size_t unit = 0;
  unsigned shift = 10;
  while ((bytes >> shift) >= 1024 && unit + 1 < kUnits.size()) {
    shift += 10;
    ++unit;
  }
  // Rounds like printf's "%.1f" of the exact quotient (a tie goes to the even tenth), in integers:
  // the double formatter cost more than the rest of a listing row. Sizes from 2^53 bytes on are
  // no longer exact as doubles and keep the double's rounding.
  if (bytes >= (std::uint64_t{1} << 53)) {
    double const value = std::ldexp(static_cast<double>(bytes), -static_cast<int>(shift));
    append(std::to_chars(begin, end, value, std::chars_format::fixed, 1).ptr, kUnits[unit]);
    return;
  }
  std::uint64_t const scaled = bytes * 10;
  std::uint64_t tenths = scaled >> shift;
  std::uint64_t const rest = scaled & ((std::uint64_t{1} << shift) - 1);
  std::uint64_t const half = std::uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (tenths & 1) != 0)) ++tenths;
  char* at = std::to_chars(begin, end, tenths / 10).ptr;
  *at++ = '.';
  *at++ = static_cast<char>('0' + tenths % 10);
  append(at, kUnits[unit]);
}

std::string size_text(std::uint64_t bytes) { return std::string(SizeText(bytes).view()); }

}  // namespace vt::server
