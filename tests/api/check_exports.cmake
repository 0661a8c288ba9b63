# Fails unless the shared library LIB defines exactly one dynamic symbol,
# CreateBrindleCodec. Run with cmake -DLIB=... -DNM=... -P check_exports.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/exported_symbols.cmake)
exported_symbols(${LIB} ${NM} names)
if(NOT names STREQUAL "CreateBrindleCodec")
  message(FATAL_ERROR "${LIB} exports: ${names} (only CreateBrindleCodec expected)")
endif()
message(STATUS "${LIB} exports only CreateBrindleCodec")
