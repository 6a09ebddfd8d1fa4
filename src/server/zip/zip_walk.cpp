#include "server/zip/zip_walk.hpp"

#include "core/unicode.hpp"
#include "platform/zip_fs.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vt::server {

namespace {

// Folders read lazily, each holding a descriptor while its sub-folders are walked. Deeper down a
// folder is read whole and closed before its sub-folders are, so a deep tree costs time, never
// descriptors.
constexpr unsigned kOpenLevels = 16;

struct Walk {
  platform::UniqueFd const& root;
  ZipEntries& entries;
  ZipLimits const& limits;
  std::atomic<bool> const& stop;
};

// One path component as entry-name text.
std::string entry_text(std::string_view raw) {
  std::string text = lossy_utf8(raw);
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// Where the folder being read is: its index among the walk's folders, the entry-name prefix of
// what it holds ("" for the root, else its entry name and "/"), and its depth below the root.
struct Place {
  std::size_t index;
  std::string prefix;
  unsigned depth;
};

ZipResult<void> walk_folder(platform::UniqueFd folder, Place const& place, Walk& walk);

// A sub-folder: listed as a folder entry, then walked at once. `open`, given the folder's raw
// path below the root, gives its descriptor.
template <class Open>
ZipResult<void> visit_folder(platform::ListedEntry const& entry, std::string name, Place const& place, Walk& walk,
                          Open open) {
  std::string const& parent = walk.entries.folders[place.index];
  std::string raw = parent.empty() ? entry.name : parent + "/" + entry.name;
  auto sub = open(raw);
  // Swapped for a link since it was listed: left out, as a listed link is.
  if (!sub && sub.error() == std::errc::too_many_symbolic_link_levels) return {};
  if (!sub) return sub.error();
  walk.entries.dirs.push_back(name);
  walk.entries.folders.push_back(std::move(raw));
  Place const inner{walk.entries.folders.size() - 1, std::move(name) + "/", place.depth + 1};
  return walk_folder(std::move(*sub), inner, walk);
}

// One listed entry. False in `more` once this folder's walk ends because a limit was passed.
template <class Open>
ZipResult<void> visit(platform::ListedEntry const& entry, Place const& place, Walk& walk, bool& more, Open open) {
  if (entry.name.starts_with('.')) return {};  // hidden, with everything inside it
  std::string name = place.prefix + entry_text(entry.name);
  if (entry.kind == platform::EntryKind::directory) return visit_folder(entry, std::move(name), place, walk, open);
  if (entry.kind == platform::EntryKind::regular) {
    walk.entries.files.push_back({place.index, entry.name, std::move(name)});
    walk.entries.total_bytes += entry.size;
    // Only this folder stops here; the folders around it end at their own next file.
    more = !exceeds_limits(walk.entries, walk.limits);
  }
  // Links, FIFOs, devices and sockets are never packed: a FIFO would block its reader.
  return {};
}

ZipResult<std::optional<platform::ListedEntry>> next_entry(platform::DirectoryReader& reader, Walk const& walk) {
  if (walk.stop.load(std::memory_order_relaxed)) return fail("stopped");
  return reader.next();
}

// Near the root: entries as they come, sub-folders opened beneath their parent.
ZipResult<void> walk_open(platform::DirectoryReader& reader, Place const& place, Walk& walk) {
  for (bool more = true; more;) {
    auto listed = next_entry(reader, walk);
    if (!listed) return listed.error();
    if (!*listed) return {};
    auto const& entry = **listed;
    auto visited = visit(entry, place, walk, more, [&](std::string const&) { return reader.open_child(entry.name); });
    if (!visited) return visited;
  }
  return {};
}

// Deep down: the folder read whole and closed first; sub-folders opened again from the root.
ZipResult<void> walk_closed(platform::DirectoryReader reader, Place const& place, Walk& walk) {
  std::vector<platform::ListedEntry> listed;
  for (;;) {
    auto entry = next_entry(reader, walk);
    if (!entry) return entry.error();
    if (!*entry) break;
    listed.push_back(std::move(**entry));
  }
  { auto const closed = std::move(reader); }
  bool more = true;
  for (std::size_t i = 0; i < listed.size() && more; ++i) {
    auto open = [&](std::string const& raw) { return platform::open_folder_without_links(walk.root.get(), raw); };
    if (auto visited = visit(listed[i], place, walk, more, open); !visited) return visited;
  }
  return {};
}

ZipResult<void> walk_folder(platform::UniqueFd folder, Place const& place, Walk& walk) {
  auto reader = platform::DirectoryReader::open(std::move(folder));
  if (!reader) return reader.error();
  if (place.depth < kOpenLevels) return walk_open(*reader, place, walk);
  return walk_closed(std::move(*reader), place, walk);
}

}  // namespace

bool exceeds_limits(ZipEntries const& entries, ZipLimits const& limits) {
  return entries.files.size() > limits.max_files || entries.total_bytes > limits.max_bytes;
}

ZipResult<void> collect_zip_entries(platform::UniqueFd const& root, ZipEntries& entries, ZipLimits const& limits,
                                 std::atomic<bool> const& stop) {
  // A descriptor of its own: reading a folder moves its descriptor's position.
  auto folder = platform::open_folder_without_links(root.get(), "");
  if (!folder) return folder.error();
  entries.folders.assign(1, std::string());
  Walk walk{root, entries, limits, stop};
  return walk_folder(std::move(*folder), Place{0, std::string(), 0}, walk);
}

}  // namespace vt::server
