#pragma once
// Every way this layer opens something, and which to use when. The first question is always who
// named the path: a visitor (anything below the shared folder, named by a request or found by a
// walk) or this program and its owner (our own folders, the folder the owner chose).
//
// A path a visitor names is never opened by name after a check: it is opened beneath a folder
// descriptor, so a link or folder swapped in meanwhile cannot lead outside.
//   open_lookup_base(root, lookup)            the shared folder, as the base of lookups beneath it
//   File::open_beneath(base, rel, lookup)     the entry, for reading; the kernel refuses every step
//                                             out (openat2). Lookup::cached_only on an I/O thread
//                                             first, Lookup::may_block on the pool after a miss.
//                                             Links::refuse where no link may be met at all.
//   File::open_beneath_for_info(base, rel)    the same entry for metadata only, when it is not
//                                             readable but may still be listed or answered
//   File::open_without_links(path, lookup)    root/clean-path in one open when the path holds no
//                                             link: the I/O thread's fast path before the check
//   File::open_walking(root, rel, purpose)    the fallback for kernels without openat2: one name
//                                             at a time, no link followed
//   info_without_links_from_reserve(path)     metadata when the process is out of descriptors, on
//                                             the slot held in reserve, so an existing file is
//                                             never answered as missing (reserve_lookup.hpp)
//   open_lookup_base_beneath(base, rel)       a folder beneath a base as a base of its own (the
//                                             uploads folder beneath the shared folder)
//   regular_file_version(path)                the one lookup by name: whether a small file kept
//                                             in memory is still the file at its path. Compared
//                                             only, never opened or read (file_version.hpp)
//
// Walks that must work on every kernel (archives, upload folders, the purge at start) go one name
// at a time with no link followed (walk_without_links.hpp):
//   walk_without_links(dir, rel, flags)       any entry below an open folder
//   open_name_without_link(dir, name, flags)  one name of an open folder
//   open_folder_without_links(base, rel)      a folder to read with DirectoryReader (zip_fs.hpp)
//   DirectoryReader::open_child(name)         a sub-folder of the folder being read
// Uploads create and append beneath the folders opened so (upload_fs.hpp); listings read an opened
// folder with list_directory (dir_listing.hpp).
//
// Paths this program or the owner chose follow links, as the owner expects:
//   file_info(path)                           metadata (the shared folder, the tunnel helper, ...)
//   examine_path(path)                        the same with the OS error kept, where a kernel
//                                             short of memory must not read as "missing"
//   File::open_read(path)                     a file we made ourselves (a finished archive in our
//                                             private temp folder)
//   read_file, write_file*, secret files      whole small files of ours (write_file.hpp,
//                                             secret_file.hpp), written by one write loop
//                                             (os_calls.hpp)
//   TempDirGuard, OutputFile                  our private temp folders and archive files (zip_fs.hpp)
#include "platform/dir_listing.hpp"
#include "platform/file_version.hpp"
#include "platform/file.hpp"
#include "platform/reserve_lookup.hpp"
#include "platform/upload_fs.hpp"
#include "platform/walk_without_links.hpp"
#include "platform/zip_fs.hpp"
