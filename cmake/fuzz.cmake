# libFuzzer instrumentation of every library, for clang builds only.

# libstdc++ 12 offers std::expected to clang from version 19 on, the first
# to report complete C++20 concepts.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  message(FATAL_ERROR "clang ${CMAKE_CXX_COMPILER_VERSION} cannot build std::expected; use clang 19 or later")
endif()

if(KORVANE_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(STATUS "KORVANE_FUZZ needs clang; the fuzz targets are built as corpus replays instead")
  set(KORVANE_FUZZ OFF)
endif()
if(KORVANE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
