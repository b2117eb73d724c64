# The doors between the layers, checked over the sources:
# - the layers above the console (src/app, src/forms, src/screen, src/palette) include no
#   console header but its door, console/console.h;
# - the terminal layer's shared state, console/terminal.h, stays inside its rooms: only the
#   console files that are part of the terminal layer include it;
# - the escape sequences, console/escapes.h, are the console's own: nothing outside src/console
#   includes it;
# - every arrow docs/map.md draws under "Which way the doors point" is true: a layer includes
#   the headers of the layers its arrow names and no other, each of them somewhere, and every
#   folder under src/ has its arrow.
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

# The arrows the map draws: "layer ─► one, two (a note), three", or "─► nothing but the system".
file(STRINGS "${SOURCE_DIR}/docs/map.md" maplines ENCODING UTF-8)
set(arrow "─►")
set(inDoors FALSE)
set(layers "")
foreach(line IN LISTS maplines)
  if(line MATCHES "^## ")
    set(inDoors FALSE)
    if(line STREQUAL "## Which way the doors point")
      set(inDoors TRUE)
    endif()
  elseif(inDoors AND line MATCHES "^    [a-z]+ +${arrow}")
    string(FIND "${line}" "${arrow}" at)
    string(SUBSTRING "${line}" 0 ${at} from)
    string(STRIP "${from}" from)
    string(LENGTH "${arrow}" arrowLength)
    math(EXPR at "${at} + ${arrowLength}")
    string(SUBSTRING "${line}" ${at} -1 to)
    string(REGEX REPLACE "\\([^)]*\\)" "" to "${to}")
    string(REPLACE "nothing but the system" "" to "${to}")
    string(REPLACE "," ";" to "${to}")
    set(targets "")
    foreach(target IN LISTS to)
      string(STRIP "${target}" target)
      if(target)
        list(APPEND targets "${target}")
      endif()
    endforeach()
    list(APPEND layers "${from}")
    set(arrows_${from} "${targets}")
  endif()
endforeach()

file(GLOB folders LIST_DIRECTORIES true "${SOURCE_DIR}/src/*")
set(layer_include "^[ \t]*#[ \t]*include[ \t]*\"([a-z]+)/[a-z0-9_]+\\.h\"")
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY "${folder}")
    continue()
  endif()
  get_filename_component(layer "${folder}" NAME)
  if(NOT layer IN_LIST layers)
    list(APPEND found "docs/map.md draws no arrow from src/${layer}")
    continue()
  endif()
  set(used "")
  file(GLOB_RECURSE sources "${folder}/*")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "${layer_include}")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "${layer_include}" _ "${line}")
      set(to "${CMAKE_MATCH_1}")
      if(to STREQUAL layer)
        continue()
      endif()
      list(APPEND used "${to}")
      if(NOT to IN_LIST arrows_${layer})
        file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
        list(APPEND found "${name}: ${line} (docs/map.md draws no arrow from ${layer} to ${to})")
      endif()
    endforeach()
  endforeach()
  foreach(to IN LISTS arrows_${layer})
    if(NOT to IN_LIST used)
      list(APPEND found "docs/map.md draws ${layer} ─► ${to}, which no file of src/${layer} includes")
    endif()
  endforeach()
endforeach()
foreach(layer IN LISTS layers)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/src/${layer}")
    list(APPEND found "docs/map.md draws an arrow from ${layer}, which is no folder of src/")
  endif()
endforeach()

if(found)
  list(JOIN found "\n  " listed)
  message(FATAL_ERROR "includes through the wrong door:\n  ${listed}")
endif()
list(LENGTH upper count)
list(LENGTH layers arrowCount)
message(STATUS "${count} files above the console use its door only; the terminal layer's rooms keep their state; the map's ${arrowCount} arrows hold")
