# Install rules: the shared library, its public headers, a CMake package
# (find_package(persistence CONFIG) gives persistence::persistence) and a
# pkg-config file. Included by the top-level CMakeLists.txt.
include(CMakePackageConfigHelpers)

set(PERSISTENCE_CONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/persistence")

# Every public header, named one by one: a header that is not listed here is
# not part of the installed interface. Keep this list in step with
# include/persistence/ (the PostgreSQL backend installs its own headers).
set(PERSISTENCE_PUBLIC_HEADERS
  Export.h
  persistence.h
  api/ErrorKind.h
  api/KeyValueSchema.h
  api/PersistenceHelper.h
  api/PersistentManager.h
  api/Schema.h
  api/SchemaWatch.h
  api/UnencodedString.h
  capi/persistence_c.h
  capi/persistence_c.hpp
  dao/DAOCommand.h
  dao/DaoExceptions.h
  dao/DaoFactoryRegistry.h
  dao/DaoTypes.h
  dao/IDao.h
  dao/IDaoFactory.h
  dao/NonCopyable.h
  dao/NullDao.h
  dao/SchemaNotice.h
  platform/ConfigService.h
  platform/LogService.h
  platform/SealService.h
  serialization/ISerializable.h
  serialization/Scope.h
  serialization/SerializableSchema.h
  serialization/TypedValue.h
  sqlite/StoreFile.h
)

foreach(header ${PERSISTENCE_PUBLIC_HEADERS})
  get_filename_component(subdir "${header}" DIRECTORY)
  install(FILES "${PROJECT_SOURCE_DIR}/include/persistence/${header}"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/persistence/${subdir}"
    COMPONENT development)
endforeach()

install(TARGETS persistence
  EXPORT persistenceTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT persistenceTargets
  NAMESPACE persistence::
  DESTINATION ${PERSISTENCE_CONFIG_DIR}
  COMPONENT development)

configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/persistenceConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/persistenceConfig.cmake"
  INSTALL_DESTINATION ${PERSISTENCE_CONFIG_DIR})
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/persistenceConfigVersion.cmake"
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/persistenceConfig.cmake"
  "${PROJECT_BINARY_DIR}/persistenceConfigVersion.cmake"
  DESTINATION ${PERSISTENCE_CONFIG_DIR}
  COMPONENT development)

# pkg-config: paths relative to ${prefix} where GNUInstallDirs gave relative
# ones, and ${prefix} found from the file's own place, so that a copy
# installed with cmake --install --prefix (or moved) describes itself.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(PERSISTENCE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _persistence_pc_up "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
  string(REGEX REPLACE "/$" "" _persistence_pc_up "${_persistence_pc_up}")
  set(PERSISTENCE_PC_PREFIX "\${pcfiledir}/${_persistence_pc_up}")
  unset(_persistence_pc_up)
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(PERSISTENCE_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(PERSISTENCE_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file("${PROJECT_SOURCE_DIR}/cmake/persistence.pc.in"
  "${PROJECT_BINARY_DIR}/persistence.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/persistence.pc"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  COMPONENT development)

# MinGW builds: the DLL imports the compiler's C++ runtime, which ships beside
# it. A DLL with the runtime linked in statically has its own copy of the
# exception-handling state, and exceptions that it throws are then not caught
# by the calling program.
if(MINGW)
  # 32-bit GCC unwinds with DWARF tables, 64-bit GCC with Windows' own (SEH).
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(persistence_libgcc libgcc_s_seh-1.dll)
  else()
    set(persistence_libgcc libgcc_s_dw2-1.dll)
  endif()
  foreach(runtime libstdc++-6.dll ${persistence_libgcc} libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
      OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${runtime_path}" OR NOT EXISTS "${runtime_path}")
      message(FATAL_ERROR "The MinGW runtime ${runtime} was not found")
    endif()
    install(FILES "${runtime_path}" DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  endforeach()

  # The Windows package of one architecture as one zip file holding all that
  # is installed above: in the build folder, `cpack -G ZIP` makes
  # persistence-<version>-windows-<i686|x86_64>.zip.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
endif()
