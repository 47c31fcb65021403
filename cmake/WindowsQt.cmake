# Qt for Windows in the MinGW cross build. Where the prefix that
# scripts/build-qt-windows makes is found, the build grows from the Qt-free
# layers into the whole program; without it the build stays Qt-free.
# Sets QUORIX_QT_FREE_ONLY for the root list.

set(QUORIX_QT_WINDOWS_PREFIX "" CACHE PATH
  "Qt for Windows (MinGW-w64) prefix, made by scripts/build-qt-windows; empty or absent: only the Qt-free layers build")

if(QUORIX_QT_WINDOWS_PREFIX AND EXISTS "${QUORIX_QT_WINDOWS_PREFIX}/lib/cmake/Qt6/Qt6Config.cmake")
  set(QUORIX_QT_FREE_ONLY OFF)
  message(STATUS "Qt for Windows: ${QUORIX_QT_WINDOWS_PREFIX}; building the whole program")
  # Packages and libraries are looked up inside the prefix as inside the
  # MinGW sysroot, as Qt's own toolchain file arranges.
  list(PREPEND CMAKE_FIND_ROOT_PATH "${QUORIX_QT_WINDOWS_PREFIX}")
  list(PREPEND CMAKE_PREFIX_PATH "${QUORIX_QT_WINDOWS_PREFIX}")
  # moc, rcc, qmlcachegen and the other host tools are the build machine's
  # own Qt of the same version.
  set(QT_HOST_PATH /usr CACHE PATH "Qt for the build machine, whose tools the cross build runs")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "CMake packages of QT_HOST_PATH")
  # The prefix carries the JSON headers; the build machine's package would
  # put its whole /usr/include before the MinGW headers.
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${QUORIX_QT_WINDOWS_PREFIX}/include")
else()
  set(QUORIX_QT_FREE_ONLY ON)
  if(QUORIX_QT_WINDOWS_PREFIX)
    message(STATUS "No Qt for Windows at ${QUORIX_QT_WINDOWS_PREFIX} (scripts/build-qt-windows makes it): building the Qt-free layers only")
  endif()
endif()
