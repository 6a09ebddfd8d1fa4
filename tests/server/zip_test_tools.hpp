#pragma once
// Helpers of the archive tests: file contents, zlib's own level-6 output to compare against,
// and the outside readers (unzip, Python's zipfile) run on a finished archive.
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace vt::test::zip {

inline std::string read_file(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folder a build or a walk starts from, as the route hands it over.
inline platform::UniqueFd open_folder(std::filesystem::path const& dir) {
  return platform::UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Lowers the soft limit on descriptors to `spare` above the highest one open now, for a scope.
class DescriptorCap {
 public:
  explicit DescriptorCap(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (auto const& e : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(e.path().filename().string()));
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest + spare + 1);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorCap() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorCap(DescriptorCap const&) = delete;
  DescriptorCap& operator=(DescriptorCap const&) = delete;

 private:
  rlimit saved_{};
};

inline std::uint32_t crc_of(std::string const& data) {
  return static_cast<std::uint32_t>(
      ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<Bytef const*>(data.data()), static_cast<uInt>(data.size())));
}

// zlib's raw deflate at level 6 with its default window and memory, in one call.
inline std::string raw_deflate6(std::string const& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The bytes of one raw deflate stream; what inflated before a damaged spot when there is one.
inline std::string raw_inflate(std::string const& data) {
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

inline int run_quietly(std::string const& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

inline bool unzip_accepts(std::filesystem::path const& archive) {
  return run_quietly("unzip -tq '" + archive.string() + "'") == 0;
}

// The entry names Python's zipfile reads (after its own CRC test of every entry), or
// {"<refused>"} when it refuses the archive.
inline std::set<std::string> python_names(std::filesystem::path const& archive) {
  std::filesystem::path const listing = archive.string() + ".names";
  std::string const script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "open(sys.argv[2], 'w', encoding='utf-8').write(''.join(n + chr(0) for n in z.namelist()))\n";
  std::filesystem::path const script_file = archive.string() + ".py";
  std::ofstream(script_file) << script;
  int const rc =
      run_quietly("python3 '" + script_file.string() + "' '" + archive.string() + "' '" + listing.string() + "'");
  if (rc != 0) return {"<refused>"};
  std::set<std::string> names;
  std::istringstream in(read_file(listing));
  for (std::string name; std::getline(in, name, '\0');) names.insert(name);
  return names;
}

// How many "vantorel-zip-*" entries `dir` holds.
inline int zip_folders_in(std::filesystem::path const& dir) {
  int n = 0;
  std::error_code ec;
  for (auto const& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with("vantorel-zip-")) ++n;
  return n;
}

}  // namespace vt::test::zip
