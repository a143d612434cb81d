# Settings every target of the project links to, as interface targets (one place to change them).

add_library(velto_standard_settings INTERFACE)
target_compile_features(velto_standard_settings INTERFACE cxx_std_20)
if(VELTO_SANITIZE)
  target_compile_options(velto_standard_settings INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(velto_standard_settings INTERFACE -fsanitize=address,undefined)
endif()

# Fuzzing: every library carries the fuzzer's coverage instrumentation and both sanitizers; the fuzz
# targets add libFuzzer's own main (tests/fuzz).
if(VELTO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELTO_FUZZ needs clang (libFuzzer), e.g. -DCMAKE_CXX_COMPILER=clang++-14")
  endif()
  target_compile_options(velto_standard_settings INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(velto_standard_settings INTERFACE -fsanitize=address,undefined)
endif()

add_library(velto_standard_warnings INTERFACE)
target_compile_options(velto_standard_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(VELTO_WERROR)
  target_compile_options(velto_standard_warnings INTERFACE -Werror)
endif()
# mingw's GCC 12 at -O2 reports std::string's own copies inside libstdc++ (GCC bug 105329, a false
# -Wrestrict); the Linux build keeps the warning.
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(velto_standard_warnings INTERFACE -Wno-restrict)
endif()

# velto_add_library(<name> SOURCES ... [DEPENDS ...]): one static library per subsystem folder.
# A library shows its own folder of src/ and nothing else: build/include/<name>/<folder> is a link to
# src/<folder>, and build/include/<name> its include folder for itself and whoever links it. Headers are
# still named "<folder>/X.h", but only those of the library itself and of the libraries it depends on
# are found: a module that includes a header of a module it does not depend on does not build.
function(velto_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  get_filename_component(pasta ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(inclusao ${PROJECT_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${inclusao})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${inclusao}/${pasta} SYMBOLIC)
  target_include_directories(${name} PUBLIC ${inclusao})
  target_link_libraries(${name}
    PUBLIC velto_standard_settings ${ARG_DEPENDS}
    PRIVATE velto_standard_warnings)
endfunction()
