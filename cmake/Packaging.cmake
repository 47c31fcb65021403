# Where `cmake --install` puts the program on Linux, and the Debian package
# CPack makes from that (cpack --preset release / package-demo).
#
#   <prefix>/lib/quorix-vezuzi-vizidu/QuorixVezuziVizidu   program and VPN helper
#   <prefix>/lib/quorix-vezuzi-vizidu/data/libquorix_window.so  the window (UI mode)
#   <prefix>/lib/quorix-vezuzi-vizidu/data/libapp.so       application library
#   <prefix>/lib/quorix-vezuzi-vizidu/runtime/             tunnel runtime (not shipped)
#   <prefix>/bin/quorix-vezuzi-vizidu                      link to the program
#   <prefix>/share/{applications,metainfo,icons/hicolor,polkit-1/actions,man,doc}
#
# The program finds data/ and runtime/ beside its own file, and the helper
# accepts a runtime only when every folder down to it is root's: installed
# as root, the tree satisfies that as it stands.
include(GNUInstallDirs)

set(QUORIX_PACKAGE_NAME "quorix-vezuzi-vizidu")
set(QUORIX_APP_ID "app.quorix.vizidu")
set(QUORIX_LAUNCHER_NAME "quorix-vezuzi-vizidu")
set(QUORIX_INSTALL_PROGRAMDIR "lib/${QUORIX_PACKAGE_NAME}" CACHE STRING
  "Folder of the program, its data/ and runtime/, relative to the install prefix")
set(QUORIX_HOMEPAGE "https://vizidu.quorix.app" CACHE STRING "The product's web site (menu entry, AppStream)")
set(QUORIX_RELEASE_DATE "2026-12-17" CACHE STRING "Release date in the AppStream data (YYYY-MM-DD)")
set(QUORIX_PACKAGE_PREFIX "/usr")

install(TARGETS QuorixVezuziVizidu RUNTIME DESTINATION ${QUORIX_INSTALL_PROGRAMDIR})
install(TARGETS QuorixVezuziVizidu_window app LIBRARY DESTINATION ${QUORIX_INSTALL_PROGRAMDIR}/data)
# The user (or the service's download) puts the runtime here.
install(DIRECTORY DESTINATION ${QUORIX_INSTALL_PROGRAMDIR}/runtime)

# bin/ holds a relative link, so the tree can move with its prefix. The
# program resolves its own path through /proc, so data/ is found through it.
install(CODE "
  set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${_bin}\")
  file(CREATE_LINK \"../${QUORIX_INSTALL_PROGRAMDIR}/QuorixVezuziVizidu\"
       \"\${_bin}/${QUORIX_LAUNCHER_NAME}\" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_bin}/${QUORIX_LAUNCHER_NAME}\")
")

# Menu entry, AppStream data and polkit action name the program by its
# installed path, which is known only at install time (cpack installs under
# its own prefix), so they are filled in then.
set(_templates ${PROJECT_SOURCE_DIR}/packaging/linux)
install(CODE "
  set(QUORIX_APP_ID \"${QUORIX_APP_ID}\")
  set(QUORIX_LAUNCHER_NAME \"${QUORIX_LAUNCHER_NAME}\")
  set(QUORIX_HOMEPAGE \"${QUORIX_HOMEPAGE}\")
  set(QUORIX_RELEASE_DATE \"${QUORIX_RELEASE_DATE}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(QUORIX_PROGRAM_PATH \"\${CMAKE_INSTALL_PREFIX}/${QUORIX_INSTALL_PROGRAMDIR}/QuorixVezuziVizidu\")
  set(_share \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
  configure_file(\"${_templates}/${QUORIX_APP_ID}.desktop.in\"
    \"\${_share}/applications/${QUORIX_APP_ID}.desktop\" @ONLY)
  configure_file(\"${_templates}/${QUORIX_APP_ID}.metainfo.xml.in\"
    \"\${_share}/metainfo/${QUORIX_APP_ID}.metainfo.xml\" @ONLY)
  configure_file(\"${_templates}/${QUORIX_APP_ID}.policy.in\"
    \"\${_share}/polkit-1/actions/${QUORIX_APP_ID}.policy\" @ONLY)
  foreach(_file applications/${QUORIX_APP_ID}.desktop metainfo/${QUORIX_APP_ID}.metainfo.xml
                polkit-1/actions/${QUORIX_APP_ID}.policy)
    file(CHMOD \"\${_share}/\${_file}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_share}/\${_file}\")
  endforeach()
")

# Icons: the SVG for any size, and PNGs for desktops that want bitmaps.
find_program(QUORIX_RSVG_CONVERT rsvg-convert REQUIRED)
set(_icon_svg ${PROJECT_SOURCE_DIR}/host/resources/quorix.svg)
set(_icon_pngs "")
foreach(size 16 22 24 32 48 64 128 256 512)
  set(_png ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}/${QUORIX_APP_ID}.png)
  add_custom_command(OUTPUT ${_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}
    COMMAND ${QUORIX_RSVG_CONVERT} --width=${size} --height=${size} --output=${_png} ${_icon_svg}
    DEPENDS ${_icon_svg} VERBATIM)
  list(APPEND _icon_pngs ${_png})
  install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${QUORIX_APP_ID}.svg)

# Debian wants the changelog and the manual page compressed, reproducibly.
set(_changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
set(_manual_gz ${CMAKE_BINARY_DIR}/packaging/${QUORIX_LAUNCHER_NAME}.1.gz)
add_custom_command(OUTPUT ${_changelog_gz}
  COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${_templates}/changelog ${_changelog_gz}
  DEPENDS ${_templates}/changelog VERBATIM)
add_custom_command(OUTPUT ${_manual_gz}
  COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${_templates}/${QUORIX_LAUNCHER_NAME}.1 ${_manual_gz}
  DEPENDS ${_templates}/${QUORIX_LAUNCHER_NAME}.1 VERBATIM)
add_custom_target(quorix_package_files ALL DEPENDS ${_icon_pngs} ${_changelog_gz} ${_manual_gz})
install(FILES ${_manual_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_changelog_gz} ${_templates}/copyright ${_templates}/README.Debian
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${QUORIX_PACKAGE_NAME})

# The Debian package. Its prefix is always /usr; libraries it links come
# from dpkg-shlibdeps, and what it loads at run time (QML modules, the X11
# platform plug-in, the icon font, pkexec) is named here.
set(QUORIX_PACKAGE_PROGRAM_DIR "${QUORIX_PACKAGE_PREFIX}/${QUORIX_INSTALL_PROGRAMDIR}")
configure_file(${_templates}/postrm.in ${CMAKE_BINARY_DIR}/packaging/control/postrm @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${QUORIX_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "Quorix")
set(CPACK_PACKAGE_CONTACT "Quorix <support@quorix.app>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Quorix VPN service")
set(CPACK_PACKAGE_DESCRIPTION
  "Quorix Vezuzi Vizidu signs in to a Quorix account, shows paid or trial\n"
  "access, manages the account's VPN devices and connects this computer\n"
  "through an embedded tunnel, with the server chosen by latency or by hand.\n"
  "\n"
  "The tunnel runtime (sing-box) is not included; see README.Debian.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX "${QUORIX_PACKAGE_PREFIX}")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUORIX_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "pkexec, qt6-qpa-plugins, qml6-module-qtqml, qml6-module-qtqml-workerscript, qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtquick-dialogs, qml6-module-qtqml-models, qml6-module-qt-labs-platform, qml6-module-qtquick-shapes, libqt6svg6, fonts-material-design-icons-iconfont, xdg-utils")
# A Secret Service keeps the sign-in; a colour emoji font draws the country
# flags the service puts in server names (without one they are empty boxes).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/control/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
include(CPack)
