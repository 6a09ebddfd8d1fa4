# The front end embedded in the program: a folder of built files (made by a target of the build)
# becomes a generated source that defines
#   std::span<vt::desktop::Asset const> <function>()
# with each file Brotli-compressed and typed by its extension. The packer is a host tool over
# libbrotlienc (no brotli command is needed).
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(pack_front_end ${CMAKE_CURRENT_LIST_DIR}/pack_front_end.cpp
               ${PROJECT_SOURCE_DIR}/src/desktop/mime_types.cpp)
target_include_directories(pack_front_end PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(pack_front_end PRIVATE PkgConfig::VT_BROTLI_ENC)

# vt_front_end_assets(<target> <function> <folder> <producer target> <stamp file>)
# Adds the generated source to <target>. <producer target> builds <folder> and touches <stamp file>
# whenever the folder changes; the table is generated again after each change.
function(vt_front_end_assets target function folder producer stamp)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/front_end/${function}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/front_end
    COMMAND pack_front_end ${out} ${function} ${folder}
    DEPENDS pack_front_end ${producer} ${stamp}
    COMMENT "Packing the front end in ${folder}")
  target_sources(${target} PRIVATE ${out})
endfunction()
