# The build of a Debian package (TALLYSET_DEBIAN_PACKAGE, set by the deb, deb-arm64 and deb-armhf
# presets), as Debian's policy asks for one: the program built with the distribution's hardening
# flags for the port it is for and stripped as dh_strip does, the manual compressed, the licence
# and a changelog in /usr/share/doc/tallyset. Included after the program's target is made.

find_program(TALLYSET_DPKG_ARCHITECTURE dpkg-architecture REQUIRED)
find_program(TALLYSET_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
find_program(TALLYSET_GZIP gzip REQUIRED)

set(TALLYSET_DEBIAN_MAINTAINER "Tallyset project <tallyset@example.org>" CACHE STRING
  "The package's Maintainer field: a name and an address")

# Debian's name for the machine the program runs on: this one, or the one a cross-build is for.
set(host_query ${TALLYSET_DPKG_ARCHITECTURE} -q DEB_HOST_ARCH)
if(CMAKE_CROSSCOMPILING)
  set(host_query ${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER}
    ${TALLYSET_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -q DEB_HOST_ARCH)
endif()
execute_process(COMMAND ${host_query} OUTPUT_VARIABLE TALLYSET_DEB_HOST_ARCH
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# The hardening flags for that port, all of them; run in the source folder, so that the file
# prefix map they carry turns its path into ".". The optimisation level stays the build type's.
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${TALLYSET_DEB_HOST_ARCH}
      DEB_BUILD_MAINT_OPTIONS=hardening=+all ${TALLYSET_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE dpkg_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
string(REGEX REPLACE "(^| )-O[^ ]*" "" dpkg_CXXFLAGS "${dpkg_CXXFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${dpkg_CPPFLAGS} ${dpkg_CXXFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${dpkg_LDFLAGS}")
message(STATUS "Debian ${TALLYSET_DEB_HOST_ARCH} build flags: ${dpkg_CPPFLAGS} ${dpkg_CXXFLAGS}"
  " ${dpkg_LDFLAGS}")

# Stripped as dh_strip does (cpack strips, cmake --install --strip too): the compilers' notes
# in .comment and .note go as well as the symbols.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:tallyset>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")

# The copyright file in Debian's machine-readable form, its licence text taken from LICENSE.
string(REGEX REPLACE "^Copyright \\(c\\) " "" copyright_holders "${TALLYSET_COPYRIGHT}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(FIND "${license}" "Permission" permission_at)
string(SUBSTRING "${license}" ${permission_at} -1 license)
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " TALLYSET_LICENSE_TEXT " ${license}")
set(debian_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${debian_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${debian_dir}/changelog @ONLY)

# The manual and the changelog compressed as the policy says: gzip -9n, no name or time stored.
add_custom_command(OUTPUT ${debian_dir}/tallyset.1.gz ${debian_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/tallyset.1 ${debian_dir}/tallyset.1
  COMMAND ${TALLYSET_GZIP} -9nkf ${debian_dir}/tallyset.1 ${debian_dir}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/tallyset.1 ${debian_dir}/changelog
  VERBATIM)
add_custom_target(tallyset_debian_files ALL
  DEPENDS ${debian_dir}/tallyset.1.gz ${debian_dir}/changelog.gz)

install(FILES ${debian_dir}/tallyset.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TALLYSET_DEB_HOST_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TALLYSET_DEBIAN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
