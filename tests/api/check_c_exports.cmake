# Fails unless the shared library LIB exports exactly the functions that
# api/brindle/brindle.h declares (all named brindle_*), and its SONAME is
# SONAME. Run with cmake -DLIB=... -DNM=... -DREADELF=... -DSONAME=... -P.
include(${CMAKE_CURRENT_LIST_DIR}/exported_symbols.cmake)
exported_symbols(${LIB} ${NM} names)

file(READ ${CMAKE_CURRENT_LIST_DIR}/../../api/brindle/brindle.h header)
string(REGEX MATCHALL "BRINDLE_CALL (brindle_[a-z0-9_]+)\\(" declared "${header}")
list(TRANSFORM declared REPLACE "BRINDLE_CALL (brindle_[a-z0-9_]+)\\(" "\\1")
list(SORT declared)
if(NOT declared)
  message(FATAL_ERROR "no declarations found in brindle.h")
endif()
if(NOT names STREQUAL declared)
  message(FATAL_ERROR "${LIB} exports:\n  ${names}\nbrindle.h declares:\n  ${declared}")
endif()

execute_process(COMMAND ${READELF} -d ${LIB} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT dyn MATCHES "Library soname: \\[${SONAME}\\]")
  message(FATAL_ERROR "${LIB} lacks the SONAME ${SONAME}")
endif()
list(LENGTH names count)
message(STATUS "${LIB} (SONAME ${SONAME}) exports the ${count} functions of brindle.h and nothing else")
