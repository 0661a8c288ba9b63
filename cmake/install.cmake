# cmake --install: the C interface's header and libraries with pkg-config
# and CMake package files, the voice-message interface's header and library,
# and the brindle tool with its man page.
include(CMakePackageConfigHelpers)

set(BRINDLE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Brindle)

install(FILES ${PROJECT_SOURCE_DIR}/api/brindle/brindle.h ${PROJECT_SOURCE_DIR}/api/brindle_codec.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brindle)

set(brindle_installed_libraries brindle_shared)
if(TARGET brindle_static)
  list(APPEND brindle_installed_libraries brindle_static)
endif()
install(TARGETS ${brindle_installed_libraries} EXPORT BrindleTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT BrindleTargets NAMESPACE Brindle:: DESTINATION ${BRINDLE_CMAKE_DIR})

# The voice-message interface's library (the factory CreateBrindleCodec).
install(TARGETS brindle_codec
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

if(TARGET brindle)
  install(TARGETS brindle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/tools/brindle/brindle.1)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/brindle/brindle.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/BrindleConfig.cmake.in
  ${PROJECT_BINARY_DIR}/BrindleConfig.cmake INSTALL_DESTINATION ${BRINDLE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/BrindleConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/BrindleConfig.cmake ${PROJECT_BINARY_DIR}/BrindleConfigVersion.cmake
  DESTINATION ${BRINDLE_CMAKE_DIR})

file(RELATIVE_PATH BRINDLE_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/brindle.pc.in ${PROJECT_BINARY_DIR}/brindle.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/brindle.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The install check (tests/install/check_install.sh) as a ctest: it installs
# this build tree into a temporary prefix and builds the examples against it.
# Not in sanitizer builds, whose libraries plain programs cannot link.
if(BRINDLE_BUILD_TESTS AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_test(NAME install_examples
    COMMAND ${PROJECT_SOURCE_DIR}/tests/install/check_install.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  set_tests_properties(install_examples PROPERTIES LABELS install)
endif()
