# The documents a contributor reads first, held to the tree: every path and every code name that
# docs/map.md or CONTRIBUTING.md sets in backticks must be there.
# - A path (it has a slash, or a file name's ending) exists: as written from the top of the tree,
#   or from src/, tests/ or docs/, or, a bare file name, somewhere in the tree. Paths under a
#   build folder are made by the build and left alone.
# - A code name (a word with a capital or an underscore, `ns::Name` taken by its last part) is a
#   whole word of some source, test, benchmark, tool or build file; `Suite.Case` a test.
# Commands, options and plain words (a label, a program's name) are left alone.
#   cmake -DSOURCE_DIR=<source> -P documents.cmake
cmake_minimum_required(VERSION 3.22)

set(documents docs/map.md CONTRIBUTING.md)
# The style guide's names for kinds of names.
set(notNames CamelCase camelBack kCamelCase gCamelCase)

file(GLOB_RECURSE sources
  "${SOURCE_DIR}/src/*" "${SOURCE_DIR}/tests/*.cpp" "${SOURCE_DIR}/tests/*.h"
  "${SOURCE_DIR}/tests/*.cmake" "${SOURCE_DIR}/tests/*.sh" "${SOURCE_DIR}/tests/*.py"
  "${SOURCE_DIR}/tests/*.txt" "${SOURCE_DIR}/bench/*" "${SOURCE_DIR}/tools/*"
  "${SOURCE_DIR}/fuzz/*.cpp" "${SOURCE_DIR}/fuzz/*.h" "${SOURCE_DIR}/cmake/*")
list(APPEND sources "${SOURCE_DIR}/CMakeLists.txt")
list(REMOVE_ITEM sources "${CMAKE_CURRENT_LIST_FILE}")
set(code "")
foreach(source IN LISTS sources)
  file(READ "${source}" text)
  string(APPEND code "\n${text}")
endforeach()
file(GLOB_RECURSE tree LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/src/*" "${SOURCE_DIR}/tests/*" "${SOURCE_DIR}/bench/*" "${SOURCE_DIR}/tools/*"
  "${SOURCE_DIR}/fuzz/*" "${SOURCE_DIR}/docs/*" "${SOURCE_DIR}/cmake/*" "${SOURCE_DIR}/.ci/*")
set(names "")
foreach(entry IN LISTS tree)
  get_filename_component(name "${entry}" NAME)
  list(APPEND names "${name}")
endforeach()

set(found "")
set(checked 0)
foreach(document IN LISTS documents)
  file(READ "${SOURCE_DIR}/${document}" text)
  string(REGEX MATCHALL "`[^`\n]+`" quoted "${text}")
  list(REMOVE_DUPLICATES quoted)
  foreach(item IN LISTS quoted)
    string(REGEX REPLACE "^`(.*)`$" "\\1" term "${item}")
    if(term MATCHES "[ $=]" OR term MATCHES "^-" OR term MATCHES ":$")
      continue()  # a command, an option, a commit's part
    endif()
    if(term MATCHES "/" OR term MATCHES "\\.(cpp|h|md|sh|py|cmake|1|in|json|txt)$"
       OR term MATCHES "^\\.")
      if(term MATCHES "^build[^/]*/")
        continue()
      endif()
      math(EXPR checked "${checked} + 1")
      set(there FALSE)
      foreach(base "" "src/" "tests/" "docs/")
        if(EXISTS "${SOURCE_DIR}/${base}${term}")
          set(there TRUE)
        endif()
      endforeach()
      string(REGEX REPLACE "/$" "" bare "${term}")
      if(NOT there AND NOT bare MATCHES "/" AND bare IN_LIST names)
        set(there TRUE)
      endif()
      if(NOT there)
        list(APPEND found "${document}: the path `${term}` is not in the tree")
      endif()
    elseif(term MATCHES "^[A-Z][A-Za-z0-9_]*\\.[A-Z][A-Za-z0-9_]*$")
      math(EXPR checked "${checked} + 1")
      string(REPLACE "." ";" parts "${term}")
      list(GET parts 0 suite)
      list(GET parts 1 case)
      if(NOT code MATCHES "TEST(_P|_F)?\\(${suite}, ${case}\\)")
        list(APPEND found "${document}: the test `${term}` is not in the tree")
      endif()
    elseif(term MATCHES "^([A-Za-z_][A-Za-z0-9_]*::)*[A-Za-z_][A-Za-z0-9_]*$"
           AND term MATCHES "[A-Z_]" AND NOT term IN_LIST notNames)
      math(EXPR checked "${checked} + 1")
      string(REGEX REPLACE ".*::" "" name "${term}")
      if(NOT code MATCHES "[^A-Za-z0-9_]${name}[^A-Za-z0-9_]")
        list(APPEND found "${document}: the name `${term}` is in no source")
      endif()
    endif()
  endforeach()
endforeach()

if(found)
  list(JOIN found "\n  " listed)
  message(FATAL_ERROR "the documents name what the tree does not have:\n  ${listed}")
endif()
message(STATUS "${checked} paths and names in ${documents} are in the tree")
