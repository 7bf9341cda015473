# Debian packages (`cpack -G DEB` in the build folder):
#   vexmo      the shared library and the programs vexmo and vexmo-joiner
#   vexmo-dev  the headers, the pkg-config file and the CMake package
# The media libraries and SDL2 are loaded with dlopen, so dpkg-shlibdeps cannot see
# them: their runtime packages (named after the major versions of the headers built
# against, as Debian names them) are listed here.  The Qt libraries of the window are
# linked (found by dpkg-shlibdeps); the platform plugins it needs to open are listed.
set(CPACK_PACKAGE_NAME vexmo)
set(CPACK_PACKAGE_VENDOR "Vexmo")
set(CPACK_PACKAGE_CONTACT "Vexmo developers <vexmo@vexmo.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Media joiner and C++ media components on the FFmpeg libraries")
set(CPACK_PACKAGE_DESCRIPTION
  "Vexmo joins audio and video files into one file (vexmo join, the vexmo-joiner window) and runs converter-style transcoding tasks (vexmo convert); its encoder, joiner, decoder and logger components form a C++ library for other applications.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(VEXMO_DEB_RUNTIME_DEPENDS "")
set(VEXMO_DEB_DEV_DEPENDS "")
foreach(module libavutil libavcodec libavformat libavfilter libavdevice libswscale libswresample)
  string(REGEX MATCH "^[0-9]+" major "${FFHDR_${module}_VERSION}")
  list(APPEND VEXMO_DEB_RUNTIME_DEPENDS ${module}${major})
  list(APPEND VEXMO_DEB_DEV_DEPENDS ${module}-dev)
endforeach()
list(APPEND VEXMO_DEB_RUNTIME_DEPENDS libsdl2-2.0-0)
list(APPEND VEXMO_DEB_DEV_DEPENDS "pkgconf | pkg-config")
if(TARGET vexmo_joiner OR TARGET vexmo-joiner)
  # The window opens through a platform plugin, which nothing links.  The Qt libraries
  # come with their versions from dpkg-shlibdeps; without it they are named here.
  list(APPEND VEXMO_DEB_RUNTIME_DEPENDS qt6-qpa-plugins)
  find_program(VEXMO_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT VEXMO_DPKG_SHLIBDEPS)
    list(APPEND VEXMO_DEB_RUNTIME_DEPENDS libqt6widgets6 libqt6gui6 libqt6core6)
  endif()
endif()
list(JOIN VEXMO_DEB_RUNTIME_DEPENDS ", " CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS)
list(JOIN VEXMO_DEB_DEV_DEPENDS ", " CPACK_DEBIAN_DEV_PACKAGE_DEPENDS)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME vexmo)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The C and C++ run-time libraries (and Qt's exact versions) come from dpkg-shlibdeps.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME vexmo-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "Headers, pkg-config file (vexmo.pc) and CMake package (find_package(Vexmo), target Vexmo::vexmo) of the Vexmo component library.")

include(CPack)
