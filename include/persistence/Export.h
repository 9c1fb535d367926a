#pragma once

// PERSISTENCE_API marks the classes and functions that the shared library
// exports. Everything else is hidden (the library is built with hidden
// visibility), so only what carries this macro is part of the binary interface.
#if defined(PERSISTENCE_STATIC)
#  define PERSISTENCE_API
#elif defined(_WIN32) || defined(__CYGWIN__)
#  if defined(PERSISTENCE_BUILDING_LIBRARY)
#    define PERSISTENCE_API __declspec(dllexport)
#  else
#    define PERSISTENCE_API __declspec(dllimport)
#  endif
#else
#  define PERSISTENCE_API __attribute__((visibility("default")))
#endif
