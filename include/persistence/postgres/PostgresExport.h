#pragma once

// PERSISTENCE_POSTGRES_API marks what the PostgreSQL backend library exports;
// everything else in it is hidden.
#if defined(PERSISTENCE_POSTGRES_STATIC)
#  define PERSISTENCE_POSTGRES_API
#elif defined(_WIN32) || defined(__CYGWIN__)
#  if defined(PERSISTENCE_POSTGRES_BUILDING_LIBRARY)
#    define PERSISTENCE_POSTGRES_API __declspec(dllexport)
#  else
#    define PERSISTENCE_POSTGRES_API __declspec(dllimport)
#  endif
#else
#  define PERSISTENCE_POSTGRES_API __attribute__((visibility("default")))
#endif
