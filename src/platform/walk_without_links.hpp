#pragma once
// The stand-in for a lookup beneath a folder that works on every kernel: a path walked one name at
// a time, each name opened relative to the folder the step before opened, with no link followed
// on any step. A path of plain names then reaches exactly the entry its words say, inside the
// folder it starts from, however the folders change meanwhile.
#include "platform/fs_result.hpp"
#include "platform/unique_fd.hpp"

#include <string_view>

namespace vt::platform {

// The entry `name` of the folder `dir`, opened with the open(2) `flags` (O_NOFOLLOW and O_CLOEXEC
// added). `name` must be one plain name: "", "." and ".." answer `cross_device_link`, as the
// kernel's lookup beneath a folder answers a step out. A link in its place answers
// `too_many_symbolic_link_levels` whatever the flags, O_PATH and O_DIRECTORY included (for
// those the kernel would open the link itself, or say `not_a_directory`).
FsResult<UniqueFd> open_name_without_link(int dir, std::string_view name, int flags);

// The entry `rel` ("/"-separated plain names, "" for `dir` itself) beneath the folder `dir`, each
// name opened as open_name_without_link opens it: folders on the way only to look through, the
// entry itself with `flags`. A link met on any step answers `too_many_symbolic_link_levels`, a
// file on the way `not_a_directory`, a missing name `no_such_file_or_directory`.
FsResult<UniqueFd> walk_without_links(int dir, std::string_view rel, int flags);

}  // namespace vt::platform
