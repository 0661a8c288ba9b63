# The C interface (brindle/brindle.h): libbrindle.so with a SONAME from the
# major version and libbrindle.a natively, brindle.dll (cdecl) when
# cross-compiled for 32-bit Windows. Only brindle_* symbols leave it.
set(BRINDLE_C_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/brindle_errors.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/brindle_encoder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/brindle_decoder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/brindle_packet_info.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/brindle_message_writer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/brindle_message_reader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/internal_rate_choice.cpp)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/brindle_errors.cpp PROPERTIES
  COMPILE_DEFINITIONS BRINDLE_VERSION_STRING="${PROJECT_VERSION}")

function(brindle_c_library_common target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_definitions(${target} PRIVATE BRINDLE_BUILDING_LIBRARY)
  # The warning flags only: a link dependency would enter the exported package.
  target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:brindle_warnings,INTERFACE_COMPILE_OPTIONS>)
endfunction()

# The shared library. The target is brindle_shared (the tool is `brindle`);
# the file is libbrindle.so.MAJOR.MINOR.PATCH / brindle.dll.
add_library(brindle_shared SHARED ${BRINDLE_C_SOURCES})
brindle_c_library_common(brindle_shared)
target_link_libraries(brindle_shared PRIVATE brindle_core)
set_target_properties(brindle_shared PROPERTIES
  OUTPUT_NAME brindle EXPORT_NAME brindle
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
if(WIN32)
  set_target_properties(brindle_shared PROPERTIES PREFIX "")
  target_link_options(brindle_shared PRIVATE -static -static-libgcc -static-libstdc++)
else()
  target_link_options(brindle_shared PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/c_exports.map)
  set_property(TARGET brindle_shared APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/c_exports.map)

  # The static library holds the codec's objects too, so that it needs
  # nothing else of the build. Users define BRINDLE_STATIC on Windows only.
  add_library(brindle_static STATIC ${BRINDLE_C_SOURCES} $<TARGET_OBJECTS:brindle_core>)
  brindle_c_library_common(brindle_static)
  set_target_properties(brindle_static PROPERTIES OUTPUT_NAME brindle EXPORT_NAME brindle_static)
  target_link_libraries(brindle_static INTERFACE stdc++ m)
endif()

if(BRINDLE_BUILD_TESTS AND NOT WIN32)
  add_test(NAME brindle_c_exports
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:brindle_shared> -DNM=${CMAKE_NM} -DREADELF=${CMAKE_READELF}
            -DSONAME=libbrindle.so.${PROJECT_VERSION_MAJOR}
            -P ${PROJECT_SOURCE_DIR}/tests/api/check_c_exports.cmake)
  set_tests_properties(brindle_c_exports PROPERTIES LABELS api)
endif()

# The suites of the C interface (tests/api/c_*_test.cpp) link the shared
# library; they are created later by tests/CMakeLists.txt.
function(brindle_link_c_api_tests)
  file(GLOB c_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/api/c_*_test.cpp)
  foreach(src ${c_tests})
    get_filename_component(name ${src} NAME_WE)
    if(TARGET ${name})
      target_link_libraries(${name} PRIVATE brindle_shared)
      target_compile_definitions(${name} PRIVATE BRINDLE_EXPECTED_VERSION="${PROJECT_VERSION}")
    endif()
  endforeach()
endfunction()
if(BRINDLE_BUILD_TESTS AND NOT WIN32)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL brindle_link_c_api_tests)
endif()

# The header from C99: compiles alone, and a C program links and runs.
if(BRINDLE_BUILD_TESTS AND NOT WIN32)
  add_executable(c_header_check ${PROJECT_SOURCE_DIR}/tests/api/c_header_check.c)
  set_target_properties(c_header_check PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
    LINKER_LANGUAGE CXX)
  target_compile_options(c_header_check PRIVATE $<TARGET_PROPERTY:brindle_warnings,INTERFACE_COMPILE_OPTIONS>)
  target_link_libraries(c_header_check PRIVATE brindle_shared)
  add_test(NAME c_header_check COMMAND c_header_check)
  set_tests_properties(c_header_check PROPERTIES LABELS api)
endif()

# The C host of scripts/test-windows: cross-compiled, the Windows program
# that runs under Wine against brindle.dll; natively the reference. Not a
# ctest: it needs real speech and the script compares its outputs.
if(BRINDLE_BUILD_TESTS OR WIN32)
  add_executable(c_api_host ${PROJECT_SOURCE_DIR}/tests/windows/c_api_host.c)
  set_target_properties(c_api_host PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/windows)
  target_compile_options(c_api_host PRIVATE $<TARGET_PROPERTY:brindle_warnings,INTERFACE_COMPILE_OPTIONS>)
  target_link_libraries(c_api_host PRIVATE brindle_shared)
  if(WIN32)
    target_link_options(c_api_host PRIVATE -static)
  else()
    set_target_properties(c_api_host PROPERTIES LINKER_LANGUAGE CXX)
  endif()
endif()
