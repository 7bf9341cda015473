# The installed headers, paths relative to src/: the four components with what their
# interfaces take and give, the loader, the main-thread hand-over and the exception type.
# These headers are the library's ABI (docs/library.md says when the SONAME changes).
# Everything else under src/ is private and never installed.
# scripts/check-public-headers.sh reads this list: keep one header a line.
set(VEXMO_PUBLIC_HEADERS
  components/FFBaseComponent.h
  components/FFDecode.h
  components/FFEncode.h
  components/FFJoin.h
  components/FFLog.h
  components/JoinCopyCheck.h
  components/JoinTrim.h
  options/FFmpegException.h
  preview/AVPicture.h
  preview/Bitmap.h
  runtime/FFLoader.h
  runtime/LogEvent.h
  runtime/LogLevel.h
  runtime/MainThread.h
  runtime/Object.h
  threads/ThreadPriority.h
)

# Fails the configuration when a public header includes a header of src/ that is not in
# the list: it would not be there for a program built against the installed tree.
function(vexmo_check_public_headers SOURCE_ROOT)
  foreach(header IN LISTS VEXMO_PUBLIC_HEADERS)
    if(NOT EXISTS "${SOURCE_ROOT}/${header}")
      message(FATAL_ERROR "public header ${header} is not under ${SOURCE_ROOT}")
    endif()
    file(STRINGS "${SOURCE_ROOT}/${header}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
      if(NOT included IN_LIST VEXMO_PUBLIC_HEADERS)
        message(FATAL_ERROR "public header ${header} includes \"${included}\", which is private")
      endif()
    endforeach()
  endforeach()
endfunction()
