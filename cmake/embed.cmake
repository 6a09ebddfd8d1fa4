# Embeds text files into the program as std::string_view constants, regenerated when a file changes.
set(VT_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

# vt_embed(<target> <symbol> <file>): defines `extern const std::string_view <symbol>` in namespace vt::embedded.
function(vt_embed target symbol file)
  get_filename_component(abs ${file} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -DSYMBOL=${symbol} -P ${VT_EMBED_SCRIPT}
    DEPENDS ${abs} ${VT_EMBED_SCRIPT}
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE ${out})
endfunction()
