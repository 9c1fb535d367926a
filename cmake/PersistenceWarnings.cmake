# Warnings as errors for the project's own code. Third-party headers come in
# through imported targets, which CMake treats as system headers.
function(persistence_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  endif()
endfunction()
