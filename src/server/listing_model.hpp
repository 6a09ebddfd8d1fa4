#pragma once
// The model of a folder listing: the folder read once, dot names hidden, folders and files each
// sorted by their Unicode lower-case names. Rendering lives in listing_page.cpp.
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vt::server {

struct ListingEntry {
  std::string name;  // UTF-8, invalid sequences replaced by U+FFFD
  bool is_dir = false;  // a real folder; links to folders are listed as files
  std::uint64_t size = 0;
  std::string key;  // Unicode lower-case name: the sort key and the search key of the page
};

struct Listing {
  std::vector<ListingEntry> folders;
  std::vector<ListingEntry> files;

  std::size_t count() const { return folders.size() + files.size(); }
};

// Reads the folder; fails when it cannot be opened or read.
Result<Listing> load_listing(std::filesystem::path const& folder);

// Sorts stably by the UTF-8 bytes of `key` (a name that is a prefix of another comes first).
void sort_entries(std::vector<ListingEntry>& entries);

// "{n} B" below 1024, else one decimal and KB, MB, GB or TB ("1024.0 KB" for 1,048,575 bytes).
std::string size_text(std::uint64_t bytes);
void append_size_text(std::string& out, std::uint64_t bytes);

}  // namespace vt::server
