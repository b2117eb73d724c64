# Makes the Debian package from a build, unpacks it and runs the packaged program.
#   cmake -DBUILD_DIR=<build> -DSCRATCH=<folder> -DVERSION=<x.y> -P package.cmake
# Prints "SKIPPED: ..." where a tool it needs is not installed (build.sh test installs them).
foreach(tool dpkg-deb dpkg-shlibdeps file)
  find_program(found_${tool} ${tool})
  if(NOT found_${tool})
    message("SKIPPED: making the package needs ${tool} (Debian packages dpkg, dpkg-dev and file), "
      "which is not installed")
    return()
  endif()
endforeach()
get_filename_component(cmake_bin "${CMAKE_COMMAND}" DIRECTORY)

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(COMMAND "${cmake_bin}/cpack" -G DEB -B "${SCRATCH}"
  WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack -G DEB failed: ${result}\n${out}")
endif()
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
  OUTPUT_STRIP_TRAILING_WHITESPACE)
set(deb "${SCRATCH}/vyrapp_${VERSION}_${arch}.deb")
if(NOT EXISTS "${deb}")
  message(FATAL_ERROR "no ${deb}:\n${out}")
endif()

execute_process(COMMAND dpkg-deb -f "${deb}" Depends OUTPUT_VARIABLE depends)
if(NOT depends MATCHES "libc6")
  message(FATAL_ERROR "the package's Depends lacks the C library: ${depends}")
endif()

set(root "${SCRATCH}/unpacked")
execute_process(COMMAND dpkg-deb -x "${deb}" "${root}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x ${deb} failed: ${result}")
endif()
foreach(packaged usr/share/man/man1/vyrapp.1.gz usr/share/doc/vyrapp/copyright
    usr/share/doc/vyrapp/changelog.gz usr/share/doc/vyrapp/examples/sshd-vyrapp.conf
    usr/libexec/vyrapp/spool-shell)
  if(NOT EXISTS "${root}/${packaged}")
    message(FATAL_ERROR "not in the package: ${packaged}")
  endif()
endforeach()
# The licence goes with the package, named and in full.
file(READ "${root}/usr/share/doc/vyrapp/copyright" copyright)
if(NOT copyright MATCHES "License: Expat\n" OR NOT copyright MATCHES "Permission is hereby granted")
  message(FATAL_ERROR "the package's copyright file does not carry the MIT (Expat) licence")
endif()
execute_process(COMMAND "${root}/usr/bin/vyrapp" --version
  RESULT_VARIABLE result OUTPUT_VARIABLE version)
if(NOT result EQUAL 0 OR NOT version STREQUAL "vyrapp ${VERSION}\n")
  message(FATAL_ERROR "the packaged vyrapp --version: status ${result}, said '${version}'")
endif()
# Stripped: neither a symbol table nor debugging sections left.
file(STRINGS "${root}/usr/bin/vyrapp" sections REGEX "^\\.(symtab|debug_info)$")
if(sections)
  message(FATAL_ERROR "the packaged vyrapp is not stripped: ${sections}")
endif()

# The host's package: sshd's settings and the host's as its configuration files, the scripts
# that make and take away the account, and a dependency on this very build of the program.
set(host "${SCRATCH}/vyrapp-host_${VERSION}_all.deb")
if(NOT EXISTS "${host}")
  message(FATAL_ERROR "no ${host}:\n${out}")
endif()
execute_process(COMMAND dpkg-deb -f "${host}" Depends OUTPUT_VARIABLE host_depends)
if(NOT host_depends MATCHES "vyrapp \\(= ${VERSION}\\)" OR NOT host_depends MATCHES "openssh-server")
  message(FATAL_ERROR "the host package's Depends: ${host_depends}")
endif()
set(host_root "${SCRATCH}/host")
execute_process(COMMAND dpkg-deb -R "${host}" "${host_root}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -R ${host} failed: ${result}")
endif()
file(READ "${host_root}/DEBIAN/conffiles" conffiles)
foreach(packaged etc/ssh/sshd_config.d/vyrapp.conf etc/vyrapp/host.conf DEBIAN/postinst
    DEBIAN/postrm DEBIAN/prerm DEBIAN/preinst usr/share/doc/vyrapp-host/copyright)
  if(NOT EXISTS "${host_root}/${packaged}")
    message(FATAL_ERROR "not in the host package: ${packaged}")
  endif()
  if(packaged MATCHES "^etc/" AND NOT conffiles MATCHES "/${packaged}\n")
    message(FATAL_ERROR "not a configuration file of the host package: /${packaged}")
  endif()
endforeach()
# The program's package installs nothing under /etc: a plain install never touches sshd.
file(GLOB_RECURSE etc RELATIVE "${root}" "${root}/etc/*")
if(etc)
  message(FATAL_ERROR "the program's package has files under /etc: ${etc}")
endif()
message("${deb}: ${depends}")
message("${host}: ${host_depends}")
