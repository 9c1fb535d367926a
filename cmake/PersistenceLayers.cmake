# The five layers of the library as targets of their own.
#
# Each layer is an object library whose include path holds only its own
# headers, public (include/persistence/<layer>) and internal (src/<layer>),
# and the headers of the layers it links. The roots are made in the build
# tree from links into the source tree:
#
#   <build>/layers/<layer>/persistence/<layer> -> include/persistence/<layer>
#   <build>/layers/<layer>/<layer>             -> src/<layer>
#
# So a source that includes a header of a layer its own layer may not use
# does not compile. The headers themselves stay where they are; the shared
# library and the internal archive are built from the layers' objects.

set(PERSISTENCE_LAYER_ROOT "${PROJECT_BINARY_DIR}/layers")

# Links path (a file or folder of the source tree) as link; the folder that
# holds link is made when missing. Where the build host cannot make symbolic
# links, the layers fall back on the whole source tree: the build works, but
# an include the wrong way is no longer caught there.
set(PERSISTENCE_LAYER_LINKS ON)
function(_persistence_layer_link path link)
  get_filename_component(parent "${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  if(IS_SYMLINK "${link}")
    file(REMOVE "${link}")
  endif()
  file(CREATE_LINK "${path}" "${link}" RESULT linked SYMBOLIC)
  if(NOT linked STREQUAL "0" AND PERSISTENCE_LAYER_LINKS)
    message(WARNING "No symbolic links in ${PERSISTENCE_LAYER_ROOT} (${linked}): the layers "
                    "see the whole source tree, so wrong-way includes are not caught here.")
    set(PERSISTENCE_LAYER_LINKS OFF PARENT_SCOPE)
  endif()
endfunction()

# What every layer shares: C++17 and the export macro.
set(_base_root "${PERSISTENCE_LAYER_ROOT}/base")
_persistence_layer_link("${PROJECT_SOURCE_DIR}/include/persistence/Export.h"
                        "${_base_root}/persistence/Export.h")
add_library(persistence_layer_base INTERFACE)
target_compile_features(persistence_layer_base INTERFACE cxx_std_17)
target_include_directories(persistence_layer_base INTERFACE "${_base_root}")
if(NOT PERSISTENCE_LAYER_LINKS)
  target_include_directories(persistence_layer_base INTERFACE
    "${PROJECT_SOURCE_DIR}/include" "${PROJECT_SOURCE_DIR}/src")
endif()

# persistence_layer(<layer> USES <layers...> LIBS <third-party targets...>)
# makes the object library persistence_<layer>; its sources are added by
# src/<layer>/CMakeLists.txt.
function(persistence_layer layer)
  cmake_parse_arguments(ARG "" "" "USES;LIBS" ${ARGN})
  set(target persistence_${layer})
  set(root "${PERSISTENCE_LAYER_ROOT}/${layer}")
  if(EXISTS "${PROJECT_SOURCE_DIR}/include/persistence/${layer}")
    _persistence_layer_link("${PROJECT_SOURCE_DIR}/include/persistence/${layer}"
                            "${root}/persistence/${layer}")
  endif()
  _persistence_layer_link("${PROJECT_SOURCE_DIR}/src/${layer}" "${root}/${layer}")

  add_library(${target} OBJECT)
  target_include_directories(${target} PUBLIC "${root}")
  target_compile_definitions(${target} PRIVATE PERSISTENCE_BUILDING_LIBRARY)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  set(uses persistence_layer_base)
  foreach(used ${ARG_USES})
    list(APPEND uses persistence_${used})
  endforeach()
  target_link_libraries(${target} PUBLIC ${uses} PRIVATE ${ARG_LIBS})
  persistence_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY PERSISTENCE_LAYERS ${target})
endfunction()
