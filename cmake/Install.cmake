# Installs the library, its header, a CMake package and a pkg-config file.

install(TARGETS DataAccess EXPORT DataAccessTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/DataAccess)
if(WIN32)
  # For hosts built with other tools: the exports, and the import library of Microsoft's linker.
  install(FILES ${DATAACCESS_DEF_FILE} ${DATAACCESS_MSVC_IMPORT_LIBRARY}
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(EXPORT DataAccessTargets
  NAMESPACE DataAccess::
  DESTINATION ${DATAACCESS_CMAKE_DIR})

install(FILES
  ${PROJECT_BINARY_DIR}/DataAccessConfig.cmake
  ${PROJECT_BINARY_DIR}/DataAccessConfigVersion.cmake
  DESTINATION ${DATAACCESS_CMAKE_DIR})

# The prefix is found from the .pc file's own place, so the installed tree can be moved.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(DATAACCESS_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(DATAACCESS_PC_PREFIX "\${pcfiledir}/${pc_up}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/DataAccess.pc.in
  ${PROJECT_BINARY_DIR}/DataAccess.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/DataAccess.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
