#include "server/files/visitor_open.hpp"

#include "server/files/path_resolve.hpp"

#include <system_error>

namespace vt::server {

namespace fs = std::filesystem;
using platform::File;
using platform::Lookup;

namespace {

bool is_missing(std::error_code ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// No lookup beneath a folder here: an old kernel (ENOSYS, or EINVAL for an unknown flag) or a
// sandbox that filters the call (EPERM).
bool is_unsupported(std::error_code ec) {
  return ec == std::errc::function_not_supported || ec == std::errc::operation_not_permitted ||
         ec == std::errc::invalid_argument;
}

OpenedPath answer(OpenVerdict verdict) {
  OpenedPath out;
  out.verdict = verdict;
  return out;
}

OpenedPath found(File file, fs::path path) {
  platform::FileInfo const info = file.info();
  return {OpenVerdict::opened, std::move(file), info, std::move(path)};
}

// A refusal or a miss is answered here only while the root itself still opens: a shared folder
// that is gone is the pool's to answer, as every other request finds it.
OpenedPath answer_if_root_opens(fs::path const& root, OpenVerdict verdict) {
  auto base = platform::open_lookup_base(root, Lookup::cached_only);
  if (base) return answer(verdict);
  return answer(is_out_of_resources(base.error()) ? OpenVerdict::out_of_resources : OpenVerdict::needs_pool);
}

// The verdict of one open beneath the root; `examine` opens the same entry for metadata only.
template <class Examine>
OpenedPath settle(platform::FsResult<File> file, Examine examine, fs::path resolved) {
  if (file) return found(std::move(*file), std::move(resolved));
  std::error_code const ec = file.error();
  if (is_out_of_resources(ec)) return answer(OpenVerdict::out_of_resources);
  // A link swapped in since the check (refused beneath the root), a loop, or nothing there.
  if (is_missing(ec) || ec == std::errc::cross_device_link || ec == std::errc::too_many_symbolic_link_levels)
    return answer(OpenVerdict::missing);
  // Not readable (permissions): the entry may still be examined, as a name lookup could.
  auto examined = examine();
  if (!examined)
    return answer(is_out_of_resources(examined.error()) ? OpenVerdict::out_of_resources : OpenVerdict::missing);
  return {OpenVerdict::opened, std::nullopt, examined->info(), std::move(resolved)};
}

}  // namespace

OpenedPath open_cached(fs::path const& root, VisitorPath const& rel) {
  // The clean path has no "." or "..", and the root is stored canonical: opened with no link
  // followed on any step, root/clean is the entry those words name, inside the root. One open
  // instead of opening the root and then the entry beneath it; a root that became a link since
  // is refused here and left to the pool.
  if (rel.refused()) return answer_if_root_opens(root, OpenVerdict::refused);
  fs::path path = rel.clean().empty() ? root : root / rel.clean();
  auto file = File::open_without_links(path, Lookup::cached_only);
  if (!file) {
    std::error_code const ec = file.error();
    if (is_out_of_resources(ec)) return answer(OpenVerdict::out_of_resources);
    return is_missing(ec) ? answer_if_root_opens(root, OpenVerdict::missing) : answer(OpenVerdict::needs_pool);
  }
  return found(std::move(*file), std::move(path));
}

OpenedPath open_cached(fs::path const& root, std::string_view rel) { return open_cached(root, VisitorPath(rel)); }

OpenedPath open_checked(fs::path const& root, std::string_view rel) { return open_checked(root, VisitorPath(rel)); }

OpenedPath open_checked(fs::path const& root, VisitorPath const& rel) {
  auto resolved = resolve_visitor_path(root, rel);
  if (!resolved) return answer(OpenVerdict::refused);
  // The root is stored canonical; one that became a link since resolves elsewhere, and the
  // entry found there cannot be opened beneath the root that is shared.
  fs::path const inside = resolved->lexically_relative(root);
  if (inside.empty() || *inside.begin() == "..") return answer(OpenVerdict::missing);
  std::string const inside_text = inside == "." ? std::string() : inside.native();
  // The checked path holds no link, so opening it beneath the root, links refused or followed
  // only inside, is the entry the check saw or nothing.
  auto base = platform::open_lookup_base(root, Lookup::may_block);
  if (base) {
    auto file = File::open_beneath(*base, inside_text, Lookup::may_block);
    if (file || !is_unsupported(file.error()))
      return settle(std::move(file), [&] { return File::open_beneath_for_info(*base, inside_text); },
                    std::move(*resolved));
  } else if (is_out_of_resources(base.error())) {
    return answer(OpenVerdict::out_of_resources);
  } else if (is_missing(base.error())) {
    return answer(OpenVerdict::missing);
  }
  // No lookup beneath a folder here: the same path walked one folder at a time, no link followed.
  return settle(File::open_walking(root, inside_text, File::Purpose::read),
                [&] { return File::open_walking(root, inside_text, File::Purpose::info); }, std::move(*resolved));
}

}  // namespace vt::server
