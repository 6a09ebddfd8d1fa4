/*
 * Builds a zip of one folder. collect_zip_entries walks the folder, and exceeds_limits can end the
 * build before anything is written. make_temp_dir then creates the temporary folder, and
 * write_archive writes the folder entries, the files as DeflatePipeline hands them over, and the
 * central directory. The TempDirGuard owns the folder: it reaches the caller inside ZipBuild on
 * success, and any earlier return destroys it. The stop flag is checked between folder entries and
 * is also passed to the walk and the pipeline.
 */
#include "server/zip/zip_build.hpp"

#include "server/gate/tokens.hpp"
#include "server/zip/zip_pipeline.hpp"
#include "server/zip/zip_writer.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace vt::server {

namespace fs = std::filesystem;

namespace {

ZipResult<platform::TempDirGuard> make_temp_dir(fs::path const& base, std::optional<std::string> const& name) {
  // No name means random_zip_dir_name failed; the build then fails before any folder is created.
  if (!name) return fail("the system random generator failed");
  auto made = platform::TempDirGuard::create(base / *name);
  if (!made) return made.error();
  return std::move(*made);
}

// Folders first, then the files, both in walk order; then the central directory.
ZipResult<void> write_archive(ZipEntries const& entries, platform::UniqueFd const& folder, fs::path const& zip_path,
                           fs::path const& scratch_dir, unsigned threads, std::atomic<bool> const& stop) {
  auto out = platform::OutputFile::create(zip_path);
  if (!out) return out.error();
  ZipWriter writer(std::move(*out));
  for (std::string const& name : entries.dirs) {
    if (stop) return fail("stopped");
    if (auto added = writer.add_folder(name); !added) return added.error();
  }
  DeflatePipeline pipeline(entries, folder, scratch_dir, threads, stop);
  for (std::size_t i = 0; i < entries.files.size(); ++i) {
    // take(i) is called in index order, so files enter the archive in walk order whatever order
    // the threads finish in.
    auto data = pipeline.take(i);
    if (!data) return data.error();
    if (auto added = writer.add_file(entries.files[i].name, *data); !added) return added.error();
  }
  if (auto finished = writer.finish(); !finished) return finished.error();
  return {};
}

}  // namespace

// hardware_concurrency may return 0 when the count is unknown; max keeps at least one thread.
unsigned default_deflate_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

std::optional<std::string> random_zip_dir_name() {
  unsigned char bytes[16];
  // RAND_bytes returns 1 on success; any other value yields no name. The 16 bytes give 32 hex
  // digits.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  return "vantorel-zip-" + hex_lower(bytes, sizeof bytes);
}

ZipOutcome build_folder_zip(platform::UniqueFd const& folder, ZipBuildOptions const& options,
                            std::atomic<bool> const& stop) {
  ZipEntries entries;
  if (auto walked = collect_zip_entries(folder, entries, options.limits, stop); !walked)
    return std::move(walked.error());
  if (exceeds_limits(entries, options.limits)) return ZipTooLarge{entries.files.size(), entries.total_bytes};

  auto temp_dir = make_temp_dir(options.temp_base, options.temp_name);
  if (!temp_dir) return std::move(temp_dir.error());
  fs::path zip_path = temp_dir->path() / "archive.zip";
  // From here on an early return drops the guard, which removes the folder.
  auto written = write_archive(entries, folder, zip_path, temp_dir->path(), options.deflate_threads, stop);
  if (!written) return std::move(written.error());
  std::error_code ec;
  std::uint64_t const size = fs::file_size(zip_path, ec);
  if (ec) return ZipError(ec);
  // A zero-byte archive counts as a failure even though the writer reported success, and the guard
  // then removes the folder.
  if (size == 0) return ZipError(fail("生成的 ZIP 为空"));
  return ZipBuild{std::move(zip_path), std::move(*temp_dir), size};
}

}  // namespace vt::server
