# The API reference: `cmake --build build --target docs` runs Doxygen on the public
# headers an application includes (VEXMO_PUBLIC_ENTRY_HEADERS, the list VexmoInstall.cmake
# installs with everything they include) and the pages of docs/api, and writes
# build/docs/html.  A warning fails the target, so a public member without its comment, a
# broken reference or a missing example part fails the build.  Included after
# VexmoInstall.cmake, which sets the list.
find_program(DOXYGEN_EXECUTABLE doxygen)

set(VEXMO_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
set(VEXMO_DOCS_PAGES
  ${CMAKE_SOURCE_DIR}/docs/api/index.md
  ${CMAKE_SOURCE_DIR}/docs/lifetime.md
  ${CMAKE_SOURCE_DIR}/docs/api/encoder.md
  ${CMAKE_SOURCE_DIR}/docs/api/joiner.md
  ${CMAKE_SOURCE_DIR}/docs/api/decoder.md
  ${CMAKE_SOURCE_DIR}/docs/api/logger.md
  ${CMAKE_SOURCE_DIR}/docs/api/loader.md)
set(VEXMO_DOCS_HEADERS "")
foreach(header IN LISTS VEXMO_PUBLIC_ENTRY_HEADERS)
  list(APPEND VEXMO_DOCS_HEADERS ${CMAKE_SOURCE_DIR}/src/${header})
endforeach()

# Doxygen takes a space-separated list; every path is quoted for folders with spaces.
set(VEXMO_DOXYGEN_INPUT "")
foreach(file IN LISTS VEXMO_DOCS_PAGES VEXMO_DOCS_HEADERS)
  string(APPEND VEXMO_DOXYGEN_INPUT " \"${file}\"")
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/docs/api/Doxyfile.in ${VEXMO_DOCS_DIR}/Doxyfile @ONLY)

file(GLOB VEXMO_DOCS_EXAMPLES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*/*.cpp)
if(DOXYGEN_EXECUTABLE)
  add_custom_command(OUTPUT ${VEXMO_DOCS_DIR}/html/index.html
    # A run after a failed one starts clean, so no page of the failed run is left.
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${VEXMO_DOCS_DIR}/html
    COMMAND ${DOXYGEN_EXECUTABLE} ${VEXMO_DOCS_DIR}/Doxyfile
    DEPENDS ${VEXMO_DOCS_DIR}/Doxyfile ${VEXMO_DOCS_PAGES} ${VEXMO_DOCS_HEADERS} ${VEXMO_DOCS_EXAMPLES}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "API reference: ${VEXMO_DOCS_DIR}/html/index.html"
    VERBATIM)
  add_custom_target(docs DEPENDS ${VEXMO_DOCS_DIR}/html/index.html)
else()
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E echo "docs: doxygen is not installed (Debian: apt-get install doxygen)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()

# The test of the reference's settings runs Doxygen with this Doxyfile.
if(TARGET api_reference_test)
  target_compile_definitions(api_reference_test PRIVATE
    VEXMO_DOXYGEN="$<$<BOOL:${DOXYGEN_EXECUTABLE}>:${DOXYGEN_EXECUTABLE}>"
    VEXMO_DOXYFILE="${VEXMO_DOCS_DIR}/Doxyfile")
endif()
