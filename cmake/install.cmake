# Install rules: both libraries with versioned sonames, the public headers as hosts include
# them (<bvkSFTP.h>, <bvk/automation.h>, ...), the command-line client, the CMake package
# (find_package(bvkSFTP) gives bvkSFTP::bvkSFTP and bvkSFTP::platform) and pkg-config files.
include(CMakePackageConfigHelpers)

set(BVK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/bvkSFTP)

install(TARGETS bvkplatform bvkSFTP EXPORT bvkSFTPTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/bvkSFTP.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/bvk
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

if(TARGET bvksftp)
  # The installed client finds the installed module beside its own lib folder.
  set_target_properties(bvksftp PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  target_compile_definitions(bvksftp PRIVATE
    BVKSFTP_INSTALLED_MODULE="../${CMAKE_INSTALL_LIBDIR}/$<TARGET_SONAME_FILE_NAME:bvkSFTP>")
  install(TARGETS bvksftp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/tools/bvksftp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(EXPORT bvkSFTPTargets NAMESPACE bvkSFTP:: DESTINATION ${BVK_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/bvkSFTPConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/bvkSFTPConfig.cmake INSTALL_DESTINATION ${BVK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/bvkSFTPConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/bvkSFTPConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/bvkSFTPConfigVersion.cmake DESTINATION ${BVK_CMAKE_DIR})

# pkg-config: paths relative to the .pc file's own place, so the tree can be installed under
# any prefix (cmake --install build --prefix P).
file(RELATIVE_PATH BVK_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" BVK_PC_TO_PREFIX "${BVK_PC_TO_PREFIX}")
foreach(pc bvksftp bvkplatform)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/${pc}.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/docs)
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/python_install.cmake)
