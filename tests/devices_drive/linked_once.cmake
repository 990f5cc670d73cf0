# Fails when a program holds a copy of the stand-in devices of its own (a
# function compiled into it, not an inline one of the headers): their
# code belongs to libkelplatform.so alone, one registry of devices a process.
# Run with -DFILES=<executables separated by '|'>.
string(REPLACE "|" ";" files "${FILES}")
foreach(file IN LISTS files)
  if(NOT EXISTS "${file}")
    message(STATUS "${file}: not built")
    continue()
  endif()
  execute_process(COMMAND nm -C --defined-only "${file}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${file}")
  endif()
  string(REGEX MATCHALL "[^\n]* [Tt] keldev::[^\n]*" own "${symbols}")
  list(LENGTH own count)
  if(count GREATER 0)
    list(GET own 0 example)
    message(FATAL_ERROR "${file} defines ${count} functions of the stand-in devices itself, e.g. ${example}")
  endif()
  message(STATUS "${file}: no own copy of the stand-in devices")
endforeach()
