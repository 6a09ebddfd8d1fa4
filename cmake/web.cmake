# Builds the owner's page (web/) with Vite into <build>/dist-web: index.html, one hashed style
# sheet and one hashed script. Vite comes from web/node_modules (scripts/install-deps runs
# `npm ci` there). Re-runs whenever a page source, the string table or the lock file changes.
find_program(VT_NODE_EXECUTABLE node)
set(VT_WEB_SOURCE_DIR ${PROJECT_SOURCE_DIR}/web)
set(VT_WEB_DIST_DIR ${CMAKE_BINARY_DIR}/dist-web)

if(VT_NODE_EXECUTABLE)
  file(GLOB_RECURSE vt_web_sources CONFIGURE_DEPENDS ${VT_WEB_SOURCE_DIR}/src/*)
  set(vt_web_stamp ${CMAKE_BINARY_DIR}/dist-web.stamp)
  add_custom_command(
    OUTPUT ${vt_web_stamp}
    BYPRODUCTS ${VT_WEB_DIST_DIR}/index.html
    COMMAND ${VT_NODE_EXECUTABLE} node_modules/vite/bin/vite.js build --outDir ${VT_WEB_DIST_DIR} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch ${vt_web_stamp}
    WORKING_DIRECTORY ${VT_WEB_SOURCE_DIR}
    DEPENDS ${vt_web_sources} ${VT_WEB_SOURCE_DIR}/index.html ${VT_WEB_SOURCE_DIR}/vite.config.js
            ${VT_WEB_SOURCE_DIR}/ui_locales.json ${VT_WEB_SOURCE_DIR}/package-lock.json
    COMMENT "Building the owner's page into dist-web"
    VERBATIM)
  add_custom_target(vt_web_dist ALL DEPENDS ${vt_web_stamp})
else()
  message(WARNING "node not found: the owner's page (dist-web) is not built; run scripts/install-deps")
endif()
