# The build's arrows, checked by the compiler: with the include directories a
# library compiles with, each header of ALLOWED compiles and each header of
# FORBIDDEN is not found.  Run as
#   cmake -DCXX=... -DINCLUDES="a|b" -DALLOWED="x.h|y.h" -DFORBIDDEN="z.h" -DWORK=dir -P layering.cmake
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" allowed "${ALLOWED}")
string(REPLACE "|" ";" forbidden "${FORBIDDEN}")
set(flags -std=c++20 -fsyntax-only)
foreach(dir IN LISTS includes)
  list(APPEND flags "-I${dir}")
endforeach()
file(MAKE_DIRECTORY "${WORK}")

function(compile header result output)
  string(MAKE_C_IDENTIFIER "${header}" stem)
  set(src "${WORK}/${stem}.cpp")
  file(WRITE "${src}" "#include \"${header}\"\n")
  execute_process(COMMAND "${CXX}" ${flags} "${src}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} "${rc}" PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

foreach(header IN LISTS allowed)
  compile("${header}" rc out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${header} should compile here, but:\n${out}")
  endif()
endforeach()
foreach(header IN LISTS forbidden)
  compile("${header}" rc out)
  if(rc EQUAL 0 OR NOT out MATCHES "No such file|file not found")
    message(FATAL_ERROR "${header} should not be found here (status ${rc}):\n${out}")
  endif()
endforeach()
