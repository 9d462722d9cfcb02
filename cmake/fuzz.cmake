# libFuzzer instrumentation, for clang builds only.

# libstdc++ 12 offers std::expected to clang from version 19 on, the first
# to report complete C++20 concepts.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  message(FATAL_ERROR "clang ${CMAKE_CXX_COMPILER_VERSION} cannot build std::expected; use clang 19 or later")
endif()

if(KORVANE_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(STATUS "KORVANE_FUZZ needs clang; the fuzz targets are built as corpus replays instead")
  set(KORVANE_FUZZ OFF)
endif()
# libFuzzer finds its faults through the sanitizers: a fuzz build has them everywhere.
if(KORVANE_FUZZ AND NOT KORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# korvane_fuzz_instrument(target...)
# Coverage for libFuzzer in the given libraries, in a fuzz build; the fuzz targets
# link libFuzzer itself, everything else only the sanitizer runtime's no-op hooks.
function(korvane_fuzz_instrument)
  if(KORVANE_FUZZ)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endforeach()
  endif()
endfunction()
