# The program's icon: one SVG source, rendered at build time to the PNG sizes that the window, the
# tray and the desktop's icon theme use.
set(VT_ICON_SOURCE ${PROJECT_SOURCE_DIR}/icons/vantorel.svg)
set(VT_ICON_SIZES 16 24 32 48 64 256)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

# vt_app_icons(<target>): renders every size, embeds each as `app_icon_png_<size>` in <target> and
# installs them into the hicolor theme under the application identifier.
function(vt_app_icons target)
  foreach(size ${VT_ICON_SIZES})
    set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/app.vantorel.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --format=png --output=${png} ${VT_ICON_SOURCE}
      DEPENDS ${VT_ICON_SOURCE}
      COMMENT "Rendering the ${size} px icon")
    vt_embed(${target} app_icon_png_${size} ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT desktop)
  endforeach()
endfunction()
