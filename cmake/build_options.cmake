# Warnings and sanitizers are properties of Kestrix's own targets, set once every folder
# has made its targets: nothing reaches a parent project's targets or the global flags,
# and a target added to any folder of the tree gets them without a line of its own.

set(kx_known_sanitizers address undefined thread fuzzer)
foreach(sanitizer IN LISTS KESTRIX_SANITIZE)
  if(NOT sanitizer IN_LIST kx_known_sanitizers)
    message(FATAL_ERROR "KESTRIX_SANITIZE: unknown sanitizer '${sanitizer}' (known: ${kx_known_sanitizers})")
  endif()
endforeach()

set(KESTRIX_WARNING_OPTIONS -Wall -Wextra -Wno-unused-parameter)
if(KESTRIX_WERROR)
  list(APPEND KESTRIX_WARNING_OPTIONS -Werror)
  # GCC 12 at -O3 warns of overlapping copies inside libstdc++'s own std::string code,
  # a known false positive of that release; it stays a warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND KESTRIX_WARNING_OPTIONS -Wno-error=restrict)
  endif()
endif()

# The run-time sanitizers stop at their first report, so a test fails on it. libFuzzer's
# coverage instrumentation goes into everything; only the fuzz targets link its main.
set(kx_runtime_sanitizers ${KESTRIX_SANITIZE})
list(REMOVE_ITEM kx_runtime_sanitizers fuzzer)
set(KESTRIX_SANITIZE_COMPILE_OPTIONS "")
set(KESTRIX_SANITIZE_LINK_OPTIONS "")
if(kx_runtime_sanitizers)
  list(JOIN kx_runtime_sanitizers "," kx_list)
  set(KESTRIX_SANITIZE_COMPILE_OPTIONS -fsanitize=${kx_list} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  set(KESTRIX_SANITIZE_LINK_OPTIONS -fsanitize=${kx_list})
endif()
if("fuzzer" IN_LIST KESTRIX_SANITIZE)
  list(APPEND KESTRIX_SANITIZE_COMPILE_OPTIONS -fsanitize=fuzzer-no-link)
endif()

# One target's options. A sanitized library needs the sanitizer's runtime in every
# program that links it, so libraries pass their link options on to their users (the
# installed package of a sanitizer build says so too).
function(kestrix_build_options target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
    return()
  endif()
  set(c_cxx "$<COMPILE_LANGUAGE:C,CXX>")
  target_compile_options(${target} PRIVATE "$<${c_cxx}:${KESTRIX_WARNING_OPTIONS}>"
                                           "$<${c_cxx}:${KESTRIX_SANITIZE_COMPILE_OPTIONS}>")
  # A library with unique C++ symbols could never be unloaded; the frame's
  # unload-and-load-again behaviour depends on dlclose really unloading it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
  endif()
  if(KESTRIX_SANITIZE_LINK_OPTIONS)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE ${KESTRIX_SANITIZE_LINK_OPTIONS})
    else()
      target_link_options(${target} PUBLIC ${KESTRIX_SANITIZE_LINK_OPTIONS})
    endif()
  endif()
endfunction()

# Every target made in dir and the folders below it, except sources of other projects
# built along (GoogleTest's, anything under a third_party folder).
function(kestrix_apply_build_options dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    kestrix_build_options(${target})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${subdir} NORMALIZE inside)
    if(inside AND NOT subdir MATCHES "/third_party(/|$)")
      kestrix_apply_build_options(${subdir})
    endif()
  endforeach()
endfunction()
