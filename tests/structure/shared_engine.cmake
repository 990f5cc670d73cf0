# Fails unless the program needs libkel32.so, the loader finds the built
# engine for it, and the program carries no engine code of its own.
# PROGRAM: the program file; ENGINE: the built libkel32.so.
execute_process(COMMAND readelf -d -W ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${PROGRAM}")
endif()
if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libkel32\\.so\\]")
  message(FATAL_ERROR "${PROGRAM} does not need libkel32.so:\n${dynamic}")
endif()

execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE loaded RESULT_VARIABLE rc)
get_filename_component(engine ${ENGINE} REALPATH)
if(NOT rc EQUAL 0 OR NOT loaded MATCHES "libkel32\\.so => ([^ \n]+)")
  message(FATAL_ERROR "ldd does not list libkel32.so for ${PROGRAM}:\n${loaded}")
endif()
get_filename_component(found ${CMAKE_MATCH_1} REALPATH)
if(NOT found STREQUAL engine)
  message(FATAL_ERROR "libkel32.so resolves to ${found}, not the built ${engine}")
endif()

# The engine's classes are defined in the library, not linked in again.
execute_process(COMMAND nm -C --defined-only ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [Tt] (CSCSICD|CBaseCD|CKelMT|CMapDrive|CMapInfo|CWaveSaveMT|CBaseWaveMT|CCDAdress)::[^\n]*"
       copies "${symbols}")
if(copies)
  list(GET copies 0 first)
  list(LENGTH copies n)
  message(FATAL_ERROR "${PROGRAM} carries ${n} engine functions of its own, e.g. ${first}")
endif()
