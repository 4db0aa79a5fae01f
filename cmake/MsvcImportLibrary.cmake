# DataAccess.lib: the DLL's import library in the format Microsoft's linker reads (MSVC's
# link.exe, lld-link), made from the same .def as the DLL's exports with LLVM's dlltool.
# Sets DATAACCESS_MSVC_IMPORT_LIBRARY to its path when the tool is found.
find_program(DATAACCESS_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15
  llvm-dlltool-14)
if(NOT DATAACCESS_LLVM_DLLTOOL)
  message(WARNING "llvm-dlltool not found (Debian's llvm): no DataAccess.lib for MSVC hosts")
  return()
endif()
set(DATAACCESS_MSVC_IMPORT_LIBRARY ${CMAKE_CURRENT_BINARY_DIR}/DataAccess.lib)
add_custom_command(OUTPUT ${DATAACCESS_MSVC_IMPORT_LIBRARY}
  COMMAND ${DATAACCESS_LLVM_DLLTOOL} -m i386:x86-64 -d ${DATAACCESS_DEF_FILE}
    -l ${DATAACCESS_MSVC_IMPORT_LIBRARY}
  DEPENDS ${DATAACCESS_DEF_FILE}
  VERBATIM
  COMMENT "Making DataAccess.lib for Microsoft's linker")
add_custom_target(DataAccessMsvcImportLibrary ALL DEPENDS ${DATAACCESS_MSVC_IMPORT_LIBRARY})
