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
  api/KeyValueSchema.h
  api/PersistenceHelper.h
  api/PersistentManager.h
  api/Schema.h
  api/SchemaWatch.h
  api/UnencodedString.h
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

# pkg-config: paths relative to ${prefix} where GNUInstallDirs gave relative ones.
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
