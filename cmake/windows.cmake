# The Windows build, read from the root CMakeLists.txt under the mingw-w64 toolchain.
# The client library's header comes from the build machine's Firebird: mingw cannot take the
# machine's whole /usr/include, so the two headers it needs are copied into a folder of their
# own.
find_path(FIREBIRD_HOST_INCLUDE_DIR ibase.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(FIREBIRD_INCLUDE_DIR ${PROJECT_BINARY_DIR}/firebird-include)
file(COPY ${FIREBIRD_HOST_INCLUDE_DIR}/ibase.h ${FIREBIRD_HOST_INCLUDE_DIR}/iberror.h
     DESTINATION ${FIREBIRD_INCLUDE_DIR})

# The resources (icon, version, manifest) are compiled by mingw's windres.
enable_language(RC)

add_subdirectory(platform)
add_subdirectory(binding)
add_subdirectory(rebuild)
add_subdirectory(app)

include(CTest)
if(BUILD_TESTING)
  add_subdirectory(tests/windows)
endif()
