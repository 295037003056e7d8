# The export list: resources/exports.txt holds all 80 names. Each subsystem declares the
# exports it implements with kestrix_exports(); the .def file (Windows) and the version
# script (ELF) are made from the names declared so far, each with its final ordinal.

set(KESTRIX_EXPORTS_FILE ${PROJECT_SOURCE_DIR}/resources/exports.txt)
set(KESTRIX_FIXED_ORDINALS 13)

# kestrix_exports(Name ...) or Name=InternalSymbol when the export is implemented by a
# symbol of another name (the re-export thunks).
function(kestrix_exports)
  set_property(GLOBAL APPEND PROPERTY KESTRIX_DECLARED_EXPORTS ${ARGN})
endfunction()

# Reads the full list and gives the names in ordinal order: the first 13 as listed,
# the rest in ascending byte order.
function(kestrix_ordinal_order out_var)
  file(STRINGS ${KESTRIX_EXPORTS_FILE} lines REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
  list(LENGTH lines count)
  if(NOT count EQUAL 80)
    message(FATAL_ERROR "exports.txt lists ${count} names, not 80")
  endif()
  list(SUBLIST lines 0 ${KESTRIX_FIXED_ORDINALS} fixed)
  list(SUBLIST lines ${KESTRIX_FIXED_ORDINALS} -1 rest)
  list(SORT rest COMPARE STRING CASE SENSITIVE)
  set(${out_var} ${fixed} ${rest} PARENT_SCOPE)
endfunction()

# Writes the .def or version script for the names declared so far and attaches it to target.
function(kestrix_link_exports target)
  kestrix_ordinal_order(ordered)
  get_property(declared GLOBAL PROPERTY KESTRIX_DECLARED_EXPORTS)
  set(def "LIBRARY \"Kestrix.dll\"\nEXPORTS\n")
  set(map "KESTRIX_${PROJECT_VERSION_MAJOR} {\n  global:\n")
  set(ordinal 0)
  set(found "")
  foreach(name IN LISTS ordered)
    math(EXPR ordinal "${ordinal} + 1")
    foreach(entry IN LISTS declared)
      string(REPLACE "=" ";" parts "${entry}")
      list(GET parts 0 export_name)
      if(export_name STREQUAL name)
        list(LENGTH parts n)
        if(n EQUAL 2)
          list(GET parts 1 internal)
          string(APPEND def "  ${name}=${internal} @${ordinal}\n")
        else()
          string(APPEND def "  ${name} @${ordinal}\n")
        endif()
        string(APPEND map "    ${name};\n")
        list(APPEND found ${name})
      endif()
    endforeach()
  endforeach()
  foreach(entry IN LISTS declared)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 export_name)
    if(NOT export_name IN_LIST found)
      message(FATAL_ERROR "${export_name} is not in exports.txt")
    endif()
  endforeach()
  string(APPEND map "  local: *;\n};\n")
  # The names built so far, for the tests that read the export tables back.
  list(JOIN found "\n" found_text)
  kestrix_write_if_changed(${PROJECT_BINARY_DIR}/generated/declared_exports.txt "${found_text}\n")

  if(WIN32)
    set(file ${PROJECT_BINARY_DIR}/Kestrix.def)
    kestrix_write_if_changed(${file} "${def}")
    target_sources(${target} PRIVATE ${file})
    set_property(GLOBAL PROPERTY KESTRIX_DEF_FILE ${file})
  else()
    set(file ${PROJECT_BINARY_DIR}/kestrix.map)
    kestrix_write_if_changed(${file} "${map}")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${file}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
  endif()
endfunction()

# Rewrites a generated file only when its text changes, so a reconfigure does not relink.
function(kestrix_write_if_changed file content)
  file(WRITE ${file}.tmp "${content}")
  configure_file(${file}.tmp ${file} COPYONLY)
endfunction()
