# The Windows program's resources and its download (cmake --workflow --preset windows):
# tallyset-<version>-windows-x64.zip, holding tallyset.exe, stripped, and what a sysop reads beside
# it as Windows text (plain ASCII, CR LF line ends): LICENSE.txt, the manual page rendered as
# MANUAL.txt, and README.txt. Included where the program's target is made.

# The manifest and the version information, the latter from the project's version, compiled by
# the resource compiler of the toolchain (windres for MinGW).
enable_language(RC)
set(TALLYSET_RC_VERSION ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0)
if(PROJECT_VERSION_PATCH)
  set(TALLYSET_RC_VERSION ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
endif()
configure_file(src/tallyset.rc.in tallyset.rc @ONLY)
target_sources(tallyset PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/tallyset.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/tallyset.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/tallyset.manifest)
# windres finds the manifest through the include path.
target_include_directories(tallyset PRIVATE src)

find_program(TALLYSET_GROFF groff REQUIRED)
set(texts ${CMAKE_CURRENT_BINARY_DIR}/texts)
set(text_script ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows-text.cmake)
add_custom_command(OUTPUT ${texts}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
    -DOUTPUT=${texts}/LICENSE.txt -P ${text_script}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE ${text_script} VERBATIM)
add_custom_command(OUTPUT ${texts}/README.txt
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/packaging/README-windows.txt
    -DOUTPUT=${texts}/README.txt -P ${text_script}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/README-windows.txt ${text_script} VERBATIM)
add_custom_command(OUTPUT ${texts}/MANUAL.txt
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/doc/tallyset.1
    -DOUTPUT=${texts}/MANUAL.txt -DGROFF=${TALLYSET_GROFF} -P ${text_script}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/tallyset.1 ${text_script} VERBATIM)
add_custom_target(tallyset_windows_texts ALL
  DEPENDS ${texts}/LICENSE.txt ${texts}/README.txt ${texts}/MANUAL.txt)

# Everything at the top of the zip, which Windows unpacks into a folder named after it.
install(TARGETS tallyset RUNTIME DESTINATION .)
install(FILES ${texts}/LICENSE.txt ${texts}/MANUAL.txt ${texts}/README.txt DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(windows_arch ${CMAKE_SYSTEM_PROCESSOR})
if(windows_arch STREQUAL x86_64)
  set(windows_arch x64)  # Windows' own name for it
endif()
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-${windows_arch})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
