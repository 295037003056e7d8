# cmake -P script: configures, builds and runs tests/packaging/parent, which embeds this
# tree (MODE subdirectory or fetch), then holds the parent's build to what a parent
# project expects of an embedded library. GoogleTest, Google Benchmark and giflib are
# made impossible to find, so any use of them outside their options fails the configure.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(build ${WORK_DIR}/build)
set(configure ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/parent -B ${build} -G Ninja
    -DKESTRIX_EMBED=${MODE} -DKESTRIX_SOURCE=${SOURCE_DIR} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_GIF=ON)
if(MODE STREQUAL "fetch")
  # What FetchContent clones is the commit checked out here.
  execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse HEAD OUTPUT_VARIABLE commit
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND configure -DKESTRIX_COMMIT=${commit})
endif()
run(${configure})
run(${CMAKE_COMMAND} --build ${build} --parallel 2)

# The parent's program is where the parent puts it, and runs against the library.
run(${build}/parent)

# The parent's own code is compiled with the parent's flags alone.
file(READ ${build}/compile_commands.json commands)
string(JSON count LENGTH ${commands})
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON file GET ${commands} ${i} file)
  if(file MATCHES "/parent/main\\.cpp$")
    string(JSON command GET ${commands} ${i} command)
    foreach(flag -Wall -Werror -fsanitize -fvisibility -std=)
      string(FIND "${command}" "${flag}" at)
      if(NOT at EQUAL -1)
        message(FATAL_ERROR "the parent's main.cpp got ${flag} from Kestrix: ${command}")
      endif()
    endforeach()
  endif()
endforeach()

# Nothing of GoogleTest's settings in the parent's cache.
file(STRINGS ${build}/CMakeCache.txt gtest_entries REGEX "^(INSTALL_GTEST|BUILD_GMOCK|KESTRIX_GTEST_SOURCE)")
if(gtest_entries)
  message(FATAL_ERROR "Kestrix left GoogleTest settings in the parent's cache: ${gtest_entries}")
endif()

# Installing the parent installs nothing of Kestrix's unless the parent asks for it.
run(${CMAKE_COMMAND} --install ${build} --prefix ${WORK_DIR}/install)
file(GLOB_RECURSE installed ${WORK_DIR}/install/*)
if(installed)
  message(FATAL_ERROR "installing the parent installed Kestrix's files: ${installed}")
endif()
message(STATUS "Kestrix embedded by ${MODE}: the library alone, nothing leaked")
