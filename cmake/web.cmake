# Builds the owner's page (web/) with Vite into <build>/dist-web: index.html, one hashed style
# sheet and one hashed script. Vite comes from web/node_modules (scripts/install-deps runs
# `npm ci` there). Re-runs whenever a page source, the string table or the lock file changes.
find_program(VT_NODE_EXECUTABLE node)
set(VT_WEB_SOURCE_DIR ${PROJECT_SOURCE_DIR}/web)
set(VT_WEB_DIST_DIR ${CMAKE_BINARY_DIR}/dist-web)

if(VT_NODE_EXECUTABLE)
  file(GLOB_RECURSE vt_web_sources CONFIGURE_DEPENDS ${VT_WEB_SOURCE_DIR}/src/*)
  set(VT_WEB_STAMP ${CMAKE_BINARY_DIR}/dist-web.stamp)
  add_custom_command(
    OUTPUT ${VT_WEB_STAMP}
    BYPRODUCTS ${VT_WEB_DIST_DIR}/index.html
    COMMAND ${VT_NODE_EXECUTABLE} node_modules/vite/bin/vite.js build --outDir ${VT_WEB_DIST_DIR} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch ${VT_WEB_STAMP}
    WORKING_DIRECTORY ${VT_WEB_SOURCE_DIR}
    DEPENDS ${vt_web_sources} ${VT_WEB_SOURCE_DIR}/index.html ${VT_WEB_SOURCE_DIR}/vite.config.js
            ${VT_WEB_SOURCE_DIR}/ui_locales.json ${VT_WEB_SOURCE_DIR}/package-lock.json
    COMMENT "Building the owner's page into dist-web"
    VERBATIM)
  add_custom_target(vt_web_dist ALL DEPENDS ${VT_WEB_STAMP})
else()
  message(FATAL_ERROR "node not found: the owner's page cannot be built; run scripts/install-deps")
endif()
