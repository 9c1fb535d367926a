# What the Windows DLL carries beside its code. Included by the top-level
# CMakeLists.txt on Windows, after the persistence target is made.
#
# The version resource: file and product version and names, for Explorer's
# Properties dialog and GetFileVersionInfo.
enable_language(RC)
set(PERSISTENCE_DLL_NAME "${CMAKE_SHARED_LIBRARY_PREFIX}persistence${CMAKE_SHARED_LIBRARY_SUFFIX}")
set(PERSISTENCE_FILE_DESCRIPTION "persistence: named key/value stores in one SQLite file")
configure_file("${PROJECT_SOURCE_DIR}/cmake/persistence.rc.in"
  "${PROJECT_BINARY_DIR}/persistence.rc" @ONLY)
target_sources(persistence PRIVATE "${PROJECT_BINARY_DIR}/persistence.rc")

# The MSVC-style import library persistence.lib, for programs linked by
# Microsoft's linker (or lld-link): made by llvm-dlltool from persistence.def,
# which lists the functions that the C header declares (scripts/c-functions.py
# reads them from the header itself, as Clang parses it for the MSVC target).
# MinGW's libpersistence.dll.a does not serve there: lld-link /safeseh refuses
# it, and only the C interface can be called across the two compilers. The
# PostgreSQL backend's functions live in a library of their own and are left
# out.
set(PERSISTENCE_C_HEADER "${PROJECT_SOURCE_DIR}/include/persistence/capi/persistence_c.h")
if(MINGW AND EXISTS "${PERSISTENCE_C_HEADER}")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  find_program(PERSISTENCE_CLANG clang REQUIRED)
  find_program(PERSISTENCE_DLLTOOL llvm-dlltool REQUIRED)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(persistence_machine i386:x86-64)
  else()
    set(persistence_machine i386)
  endif()
  # The header and how scripts/c-functions.py reads it (tests/windows too).
  set(PERSISTENCE_C_HEADER_ARGS
    "${PERSISTENCE_C_HEADER}" -I "${PROJECT_SOURCE_DIR}/include" -D PERSISTENCE_POSTGRES_STATIC)
  add_custom_command(
    OUTPUT "${PROJECT_BINARY_DIR}/persistence.def" "${PROJECT_BINARY_DIR}/persistence.lib"
    COMMAND ${Python3_EXECUTABLE} "${PROJECT_SOURCE_DIR}/scripts/c-functions.py"
            ${PERSISTENCE_C_HEADER_ARGS} --def "${PERSISTENCE_DLL_NAME}"
            --output "${PROJECT_BINARY_DIR}/persistence.def"
    COMMAND "${PERSISTENCE_DLLTOOL}" -m ${persistence_machine} -d "${PROJECT_BINARY_DIR}/persistence.def"
            -l "${PROJECT_BINARY_DIR}/persistence.lib"
    DEPENDS "${PERSISTENCE_C_HEADER}" "${PROJECT_SOURCE_DIR}/scripts/c-functions.py"
    COMMENT "Making the MSVC-style import library persistence.lib"
    VERBATIM)
  add_custom_target(persistence_msvc_import_library ALL
    DEPENDS "${PROJECT_BINARY_DIR}/persistence.lib")
  if(PERSISTENCE_INSTALL)
    install(FILES "${PROJECT_BINARY_DIR}/persistence.lib" "${PROJECT_BINARY_DIR}/persistence.def"
      DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  endif()
endif()
