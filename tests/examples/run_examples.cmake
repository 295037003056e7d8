# cmake -P script: install, configure and build examples/, run each program. With PREFIX,
# the programs are built against a tree installed there already (the Debian packages').
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "${out}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
if(PREFIX)
  set(prefix ${PREFIX})
else()
  set(prefix ${WORK_DIR}/install)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
endif()

set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}")
if(TOOLCHAIN)
  # Windows programs go beside the installed DLLs, where the loader finds them.
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${prefix}/bin)
  set(bin ${prefix}/bin)
  set(suffix .exe)
else()
  set(bin ${WORK_DIR}/build)
  set(suffix "")
endif()
run(${configure})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

if(EMULATOR)
  # The build's own Wine prefix, already set up by the other tests' runs.
  set(EMULATOR ${CMAKE_COMMAND} -E env KESTRIX_WINEPREFIX=${BUILD_DIR}/wineprefix ${EMULATOR})
endif()
run(${FFMPEG} -v error -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 10 -c:v rawvideo
    -pix_fmt bgr24 -y ${WORK_DIR}/clip.avi)
run(${EMULATOR} ${bin}/animated_gif${suffix} ${WORK_DIR}/moving.gif)
run(${EMULATOR} ${bin}/avi_metadata${suffix} ${WORK_DIR}/clip.avi)
run(${EMULATOR} ${bin}/list_codecs${suffix})
run(${FFMPEG} -v error -i ${WORK_DIR}/clip.avi -f null -)
