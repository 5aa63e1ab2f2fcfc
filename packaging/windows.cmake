# The release zip for Windows (cpack -G ZIP; the release-windows preset makes it): one folder
# dskhub-VERSION-windows-x64 holding the three executables, a text README, the copyright and
# the changelog, with Windows' line ends so that every editor shows them.
set(texts_dir ${CMAKE_CURRENT_BINARY_DIR}/windows)
foreach(text windows/README.txt:README.txt copyright:COPYRIGHT.txt changelog:CHANGES.txt)
  string(REPLACE ":" ";" pair ${text})
  list(GET pair 0 source)
  list(GET pair 1 target)
  configure_file(${source} ${texts_dir}/${target} @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${texts_dir}/${target} DESTINATION .)
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME dskhub)
set(CPACK_PACKAGE_VENDOR "the dskhub developers")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
