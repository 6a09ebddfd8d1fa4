# The fuzz targets; each has its seed corpus in tests/fuzz/corpus/<name>. Read by the fuzz build
# and by the test tree that runs them.
set(VT_FUZZ_TEXT_TARGETS cookie helper_lines json lan_listing link_reply path query range target upload_names)
set(VT_FUZZ_IMAGE_FORMATS jpeg png gif webp)
set(VT_FUZZ_TARGETS ${VT_FUZZ_TEXT_TARGETS})
foreach(format ${VT_FUZZ_IMAGE_FORMATS})
  list(APPEND VT_FUZZ_TARGETS image_${format})
endforeach()
