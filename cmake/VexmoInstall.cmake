# What `cmake --install` puts where: the shared library and the programs (component
# "runtime"), and the public headers, the pkg-config file and the CMake package
# (component "dev").  Included by the top-level list after every program is defined.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/PublicHeaders.cmake)

set(VEXMO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vexmo)
set(VEXMO_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The media libraries' pkg-config modules and the major versions built against.
set(VEXMO_MEDIA_MODULES "")
set(VEXMO_MEDIA_MAJORS "")
set(VEXMO_PC_REQUIRES "")
foreach(module libavutil libavcodec libavformat libavfilter libavdevice libswscale libswresample)
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" _ "${FFHDR_${module}_VERSION}")
  set(major ${CMAKE_MATCH_1})
  math(EXPR next_major "${major} + 1")
  list(APPEND VEXMO_MEDIA_MODULES ${module})
  list(APPEND VEXMO_MEDIA_MAJORS "${module}:${major}")
  list(APPEND VEXMO_PC_REQUIRES "${module} >= ${major}.${CMAKE_MATCH_2}, ${module} < ${next_major}")
endforeach()
list(JOIN VEXMO_MEDIA_MODULES " " VEXMO_MEDIA_MODULES)
list(JOIN VEXMO_MEDIA_MAJORS " " VEXMO_MEDIA_MAJORS)
list(JOIN VEXMO_PC_REQUIRES ", " VEXMO_PC_REQUIRES)

# ---- the library ----
install(TARGETS vexmo EXPORT VexmoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)

# ---- the programs: they find the library beside them, wherever the tree is installed ----
# vexmo (target vexmo_cli) and, when the window is built, vexmo-joiner (its target is
# vexmo_joiner or vexmo-joiner).  vexmo_install_targets builds everything installed.
file(RELATIVE_PATH VEXMO_BIN_TO_LIB
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(VEXMO_INSTALLED_PROGRAMS "")
foreach(program vexmo_cli vexmo_joiner vexmo-joiner)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${VEXMO_BIN_TO_LIB}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    list(APPEND VEXMO_INSTALLED_PROGRAMS ${program})
  endif()
endforeach()
add_custom_target(vexmo_install_targets)
add_dependencies(vexmo_install_targets vexmo ${VEXMO_INSTALLED_PROGRAMS})

# ---- public headers (cmake/PublicHeaders.cmake) ----
vexmo_check_public_headers(${CMAKE_SOURCE_DIR}/src)
# VEXMO_PUBLIC_ENTRY_HEADERS are the headers the API reference documents
# (cmake/VexmoDocs.cmake): every public one.
set(VEXMO_PUBLIC_ENTRY_HEADERS ${VEXMO_PUBLIC_HEADERS})
foreach(header IN LISTS VEXMO_PUBLIC_HEADERS)
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/src/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vexmo/${dir} COMPONENT dev)
endforeach()

# ---- pkg-config (relocatable: the prefix is found from the file's own place) ----
file(RELATIVE_PATH VEXMO_PC_PREFIX_FROM_PCDIR
  /prefix/${VEXMO_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" VEXMO_PC_PREFIX_FROM_PCDIR "${VEXMO_PC_PREFIX_FROM_PCDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vexmo.pc.in ${CMAKE_BINARY_DIR}/vexmo.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vexmo.pc DESTINATION ${VEXMO_PKGCONFIG_DIR} COMPONENT dev)

# ---- CMake package ----
install(EXPORT VexmoTargets NAMESPACE Vexmo:: DESTINATION ${VEXMO_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VexmoConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VexmoConfig.cmake INSTALL_DESTINATION ${VEXMO_CMAKE_DIR})
# Minor versions may change the headers' records: a request for 0.1 takes only 0.1.x.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VexmoConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VexmoConfig.cmake ${CMAKE_BINARY_DIR}/VexmoConfigVersion.cmake
  DESTINATION ${VEXMO_CMAKE_DIR} COMPONENT dev)
