# The layers above the console reach it through console/console.h alone: no file under src/app,
# src/forms, src/screen or src/palette may include the console's inside header.
#   cmake -DSOURCE_DIR=<source> -P doors.cmake
file(GLOB_RECURSE upper
  "${SOURCE_DIR}/src/app/*" "${SOURCE_DIR}/src/forms/*"
  "${SOURCE_DIR}/src/screen/*" "${SOURCE_DIR}/src/palette/*")
set(inside_include "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*/)?console/inside\\.h[>\"]")
set(found "")
foreach(source IN LISTS upper)
  file(STRINGS "${source}" lines REGEX "${inside_include}")
  if(lines)
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
    list(APPEND found "${name}: ${lines}")
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " listed)
  message(FATAL_ERROR "the console's inside header is for console itself and the tests; "
    "these files include it:\n  ${listed}")
endif()
list(LENGTH upper count)
message(STATUS "${count} files above the console use its door only")
