# Precompiled headers, built once per tree and shared: the system headers that
# nearly every file of a group parses (nlohmann::json, the standard library,
# GoogleTest, GTK and WebKitGTK) are read once instead of once a file.
#
# A group's header is built by a small object library of its own (its pch
# target) with the group's compile options; the group's targets reuse it
# (REUSE_FROM), so they must be compiled with the same options. A compiler that
# finds the header unusable for a file compiles that file without it.
option(ROLODECK_PCH "precompile the heavy system headers" ON)

set(ROLODECK_PCH_STD <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <string> <string_view> <thread> <vector>)

# rolodeck_pch_target(NAME HEADERS <h>... [LIBS lib...] [OPTIONS opt...])
function(rolodeck_pch_target name)
  cmake_parse_arguments(PCH "" "" "HEADERS;LIBS;OPTIONS" ${ARGN})
  if(NOT ROLODECK_PCH)
    return()
  endif()
  add_library(${name} OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${GEN_DIR})
  target_link_libraries(${name} PRIVATE ${PCH_LIBS})
  target_compile_options(${name} PRIVATE ${PCH_OPTIONS})
  target_precompile_headers(${name} PRIVATE ${PCH_HEADERS})
endfunction()

# rolodeck_use_pch(TARGET PCH_TARGET): TARGET's files start from PCH_TARGET's header.
function(rolodeck_use_pch target pch)
  if(ROLODECK_PCH AND TARGET ${pch})
    target_precompile_headers(${target} REUSE_FROM ${pch})
    # A header the compiler cannot use for a file is a warning, not a failure.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-error=invalid-pch)
    endif()
  endif()
endfunction()

# The program's own libraries and the fake backend, under clang (the sanitizer
# tree). g++ 12 optimising them against a precompiled standard library warns
# falsely (-Warray-bounds on a std::string moved into an inlined call) where
# the same file compiled without it does not: there they are compiled as they
# are, and only the GTK backend's C headers and the tests' are precompiled.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  rolodeck_pch_target(rolodeck_pch HEADERS <nlohmann/json.hpp> ${ROLODECK_PCH_STD}
    LIBS nlohmann_json::nlohmann_json Threads::Threads)
endif()
