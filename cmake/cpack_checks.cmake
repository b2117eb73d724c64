# Read by cpack before it makes a package. Without dpkg-shlibdeps CPack would only remark on it
# and make a Debian package that declares no dependencies; without file it cannot tell which
# files to strip. Both stop the package instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(tool dpkg-shlibdeps file)
    find_program(VYR_FOUND_${tool} ${tool})
    if(NOT VYR_FOUND_${tool})
      message(FATAL_ERROR "the Debian package needs ${tool} (Debian packages dpkg-dev and "
        "file), which is not installed")
    endif()
  endforeach()
endif()
# The two packages' descriptions each begin with their own summary line, which CPack would put
# the project's summary before: it does not where the summary is its own default.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEB_COMPONENT_INSTALL)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
