# Installs a build into a scratch prefix and checks that the program and its manual page land
# where packagers and man(1) look for them.
#   cmake -DBUILD_DIR=<build> -DPREFIX=<scratch> -DBINDIR=bin -DMANDIR=share/man
#     -DMANPAGE=vyrapp.1.gz -P install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed: ${result}")
endif()
foreach(installed "${BINDIR}/vyrapp" "${MANDIR}/man1/${MANPAGE}")
  if(NOT EXISTS "${PREFIX}/${installed}")
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
  file(SIZE "${PREFIX}/${installed}" size)
  if(size EQUAL 0)
    message(FATAL_ERROR "installed empty: ${installed}")
  endif()
endforeach()
