#pragma once
// The model of a folder listing: the folder read once, dot names hidden, folders and files each
// sorted by their Unicode lower-case names. Rendering lives in listing_page.cpp.
#include "core/result.hpp"
#include "platform/dir_listing.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vt::server {

// Append-only text storage whose views stay valid while it grows and when it moves.
class TextArena {
 public:
  std::string_view store(std::string_view text);
  // Room for n bytes, to be written by the caller before the next call.
  char* allocate(std::size_t n);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

// Views into the Listing that holds the entry.
struct ListingEntry {
  std::string_view name;  // UTF-8, invalid sequences replaced by U+FFFD
  std::string_view key;   // Unicode lower-case name: the sort key and the search key of the page
  bool is_dir = false;    // a real folder; links to folders are listed as files
  std::uint64_t size = 0;

  // The key is the name's own text: it needed no copy, and needs no escape of its own.
  bool key_is_name() const { return key.data() == name.data() && key.size() == name.size(); }
};

// Owns every text its entries point to. Movable, not copyable; not shared between threads.
struct Listing {
  std::vector<ListingEntry> folders;
  std::vector<ListingEntry> files;
  platform::DirListing raw;  // the names as read
  TextArena text;            // repaired names and keys that differ from their name

  std::size_t count() const { return folders.size() + files.size(); }
};

// Reads the opened folder through its descriptor; fails, with the OS error, when it cannot be read.
platform::FsResult<Listing> load_listing(platform::File const& folder);

// Sorts stably by the UTF-8 bytes of `key` (a name that is a prefix of another comes first).
void sort_entries(std::vector<ListingEntry>& entries);

// "{n} B" below 1024, else one decimal and KB, MB, GB or TB ("1024.0 KB" for 1,048,575 bytes).
// Made in place: a listing makes one for every file, twice per page.
class SizeText {
 public:
  SizeText() = default;
  explicit SizeText(std::uint64_t bytes);
  std::string_view view() const { return {text_.data(), size_}; }

 private:
  std::array<char, 24> text_{};  // 2^64 bytes is "16777216.0 TB"
  std::size_t size_ = 0;
};
std::string size_text(std::uint64_t bytes);

}  // namespace vt::server
