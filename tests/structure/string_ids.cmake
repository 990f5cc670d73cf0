# Fails when a source file loads a string by a bare number instead of the
# name its resource header gives it. SOURCE: the source tree; LAYERS: its
# folders.
set(found "")
foreach(layer ${LAYERS})
  file(GLOB_RECURSE files ${SOURCE}/${layer}/*.cpp ${SOURCE}/${layer}/*.h)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "Afx(LoadString|FormatString[12]?)\\([0-9]")
    foreach(line ${lines})
      file(RELATIVE_PATH rel ${SOURCE} ${f})
      string(STRIP "${line}" line)
      string(APPEND found "\n  ${rel}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "strings loaded by a bare number:${found}")
endif()
