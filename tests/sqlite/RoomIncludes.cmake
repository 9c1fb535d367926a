# Checks that the rooms of the SQLite store include one another one way only:
#
#   toolkit  includes no other room
#   store    the toolkit
#   dao      the store and the toolkit (never the watcher)
#   watch    the store and the toolkit (never the DAO)
#
# Run as: cmake -DSQLITE_DIR=<src/sqlite> -P RoomIncludes.cmake
cmake_minimum_required(VERSION 3.16)
set(allowed_toolkit toolkit)
set(allowed_store toolkit store)
set(allowed_dao toolkit store dao)
set(allowed_watch toolkit store watch)

set(violations "")
foreach(room toolkit store dao watch)
  file(GLOB files "${SQLITE_DIR}/${room}/*.h" "${SQLITE_DIR}/${room}/*.cpp")
  if(NOT files)
    message(FATAL_ERROR "no sources in ${SQLITE_DIR}/${room}")
  endif()
  foreach(file ${files})
    file(STRINGS "${file}" includes REGEX "^#include \"sqlite/[a-z]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"sqlite/([a-z]+)/.*" "\\1" used "${line}")
      if(NOT used IN_LIST allowed_${room})
        get_filename_component(name "${file}" NAME)
        list(APPEND violations "${room}/${name} includes ${used}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  string(REPLACE ";" "\n  " text "${violations}")
  message(FATAL_ERROR "includes against the rooms' order:\n  ${text}")
endif()
message(STATUS "the rooms of ${SQLITE_DIR} include one another one way")
