# kel_add_resources(target SCRIPT file.rc [EXPORT] [SYMBOL name]
#                   [IMAGES picture.bmp.txt ...] [INCLUDES dir ...])
#
# Compiles the resource script with kel-rc at build time and adds the
# generated source, which defines the resource table blob, to the target.
# The blob is `const KelResourceBlob KelProgramResources` (C++ linkage), or
# with EXPORT the exported C symbol KelResourceBlobData of a language module;
# SYMBOL names it otherwise. Each picture file of IMAGES (see
# tools/rc/pixmap.h) becomes the BMP or ICO file named by dropping its ".txt",
# found by the script's file references like the files beside the script.
# Files that the script includes or references are tracked as dependencies.
function(kel_add_resources target)
  cmake_parse_arguments(KR "EXPORT" "SCRIPT;SYMBOL" "IMAGES;INCLUDES" ${ARGN})
  if(NOT KR_SCRIPT)
    message(FATAL_ERROR "kel_add_resources: SCRIPT is required")
  endif()
  get_filename_component(script ${KR_SCRIPT} ABSOLUTE)
  get_filename_component(base ${KR_SCRIPT} NAME_WE)
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/${target}_res)
  set(out ${outdir}/${base}_rc.cpp)
  file(MAKE_DIRECTORY ${outdir})

  set(images)
  foreach(pic ${KR_IMAGES})
    get_filename_component(pic ${pic} ABSOLUTE)
    get_filename_component(name ${pic} NAME)
    string(REGEX REPLACE "\\.txt$" "" name ${name})
    add_custom_command(OUTPUT ${outdir}/${name}
      COMMAND kel-pixmap ${pic} ${outdir}/${name}
      DEPENDS kel-pixmap ${pic}
      COMMENT "Drawing ${name}" VERBATIM)
    list(APPEND images ${outdir}/${name})
  endforeach()

  set(args -I ${outdir})
  foreach(dir ${KR_INCLUDES})
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND args -I ${dir})
  endforeach()
  if(KR_EXPORT)
    list(APPEND args --export)
  endif()
  if(KR_SYMBOL)
    list(APPEND args --symbol ${KR_SYMBOL})
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND kel-rc ${args} --depfile ${out}.d -o ${out} ${script}
    DEPENDS kel-rc ${script} ${images}
    DEPFILE ${out}.d
    COMMENT "Compiling resources ${KR_SCRIPT}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
