# The doors between the layers, checked over the sources:
# - the layers above the console (src/app, src/forms, src/screen, src/palette) include no
#   console header but its door, console/console.h;
# - the terminal layer's shared state, console/terminal.h, stays inside its rooms: only the
#   console files that are part of the terminal layer include it;
# - the escape sequences, console/escapes.h, are the console's own: nothing outside src/console
#   includes it.
#   cmake -DSOURCE_DIR=<source> -P doors.cmake
cmake_minimum_required(VERSION 3.22)
set(rooms signals modes output input loop startup vconsole clock)

file(GLOB_RECURSE upper
  "${SOURCE_DIR}/src/app/*" "${SOURCE_DIR}/src/forms/*"
  "${SOURCE_DIR}/src/screen/*" "${SOURCE_DIR}/src/palette/*")
file(GLOB_RECURSE console "${SOURCE_DIR}/src/console/*")
file(GLOB_RECURSE outside
  "${SOURCE_DIR}/tests/*.cpp" "${SOURCE_DIR}/tests/*.h" "${SOURCE_DIR}/bench/*.cpp"
  "${SOURCE_DIR}/bench/*.h" "${SOURCE_DIR}/tools/*.cpp" "${SOURCE_DIR}/fuzz/*.cpp"
  "${SOURCE_DIR}/fuzz/*.h")

set(any_console "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*/)?console/([a-z0-9_]+)\\.h[>\"]")
set(found "")

# Reports each file of `files` that includes a console header other than those allowed.
function(check files allowed why)
  foreach(source IN LISTS files)
    file(STRINGS "${source}" lines REGEX "${any_console}")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "${any_console}" _ "${line}")
      if(NOT CMAKE_MATCH_2 IN_LIST allowed)
        file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
        list(APPEND found "${name}: ${line} (${why})")
      endif()
    endforeach()
  endforeach()
  set(found "${found}" PARENT_SCOPE)
endfunction()

check("${upper}" "console" "the layers above the console use its door only")
check("${outside}" "console;inside;cp437;keycodes" "the console's rooms and escapes are its own")
foreach(source IN LISTS console)
  get_filename_component(stem "${source}" NAME_WE)
  if(NOT stem IN_LIST rooms AND NOT stem STREQUAL "terminal")
    check("${source}" "console;inside;cp437;keycodes;escapes"
      "the terminal layer's state stays in its rooms")
  endif()
endforeach()

if(found)
  list(JOIN found "\n  " listed)
  message(FATAL_ERROR "includes through the wrong door:\n  ${listed}")
endif()
list(LENGTH upper count)
message(STATUS "${count} files above the console use its door only; the terminal layer's rooms keep their state")
