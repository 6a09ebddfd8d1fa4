#include "server/zip_walk.hpp"

#include "core/unicode.hpp"
#include "platform/zip_fs.hpp"

namespace vt::server {

namespace fs = std::filesystem;

namespace {

struct Walk {
  ZipEntries& entries;
  ZipLimits const& limits;
  std::atomic<bool> const& stop;
};

// One path component (or several) as entry-name text.
std::string entry_text(std::string_view raw) {
  std::string text = lossy_utf8(raw);
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// `prefix` is the entry name of `dir` followed by "/", or empty for the root.
Result<void> walk_folder(fs::path const& dir, std::string const& prefix, Walk& walk) {
  auto reader = platform::DirectoryReader::open(dir);
  if (!reader) return reader.error();
  for (;;) {
    if (walk.stop.load(std::memory_order_relaxed)) return fail("stopped");
    auto listed = reader->next();
    if (!listed) return listed.error();
    if (!*listed) return {};
    platform::ListedEntry const& entry = **listed;
    if (entry.name.starts_with('.')) continue;  // hidden, with everything inside it
    std::string name = prefix + entry_text(entry.name);
    if (entry.kind == platform::EntryKind::directory) {
      walk.entries.dirs.push_back(name);
      if (auto sub = walk_folder(dir / entry.name, name + "/", walk); !sub) return sub;
    } else if (entry.kind == platform::EntryKind::regular) {
      walk.entries.files.push_back({dir / entry.name, std::move(name)});
      walk.entries.total_bytes += entry.size;
      // Only this folder stops here; the folders around it end at their own next file.
      if (exceeds_limits(walk.entries, walk.limits)) return {};
    }
    // Links, FIFOs, devices and sockets are never packed: a FIFO would block its reader.
  }
}

// The entry-name prefix of `dir` below `root`: empty for the root itself.
std::string prefix_of(fs::path const& dir, fs::path const& root) {
  fs::path rel = dir.lexically_relative(root);
  if (rel.empty() || rel == ".") return {};
  return entry_text(rel.generic_string()) + "/";
}

}  // namespace

bool exceeds_limits(ZipEntries const& entries, ZipLimits const& limits) {
  return entries.files.size() > limits.max_files || entries.total_bytes > limits.max_bytes;
}

Result<void> collect_zip_entries(fs::path const& dir, fs::path const& root, ZipEntries& entries,
                                 ZipLimits const& limits, std::atomic<bool> const& stop) {
  Walk walk{entries, limits, stop};
  return walk_folder(dir, prefix_of(dir, root), walk);
}

}  // namespace vt::server
