# What lets a host's own build find the installed library: a CMake package that gives the imported target
# Talvo::talvo, and a pkg-config file. Both find the rest of the tree from where they lie, so the tree may be
# installed under any prefix and moved.
include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Talvo)
install(EXPORT talvo NAMESPACE Talvo:: FILE TalvoTargets.cmake DESTINATION ${package_dir})
configure_package_config_file(cmake/TalvoConfig.cmake.in TalvoConfig.cmake INSTALL_DESTINATION ${package_dir})
# Any 7.x satisfies a host that asks for 7, as it satisfies one linked to libtalvo.so.7.
write_basic_package_version_file(TalvoConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TalvoConfig.cmake ${PROJECT_BINARY_DIR}/TalvoConfigVersion.cmake
        DESTINATION ${package_dir})

# What the headers' inline code calls outside the module, so that a host which calls it links these too: on
# Windows, create_object's IID_IClassFactory is in libuuid. The target and the pkg-config file both carry them,
# so that a host's build need not count on its own defaults.
set(header_libraries)
if(WIN32)
  set(header_libraries uuid)
endif()
target_link_libraries(talvo INTERFACE ${header_libraries})

set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
cmake_path(RELATIVE_PATH CMAKE_INSTALL_PREFIX BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}/${pkgconfig_dir}
           OUTPUT_VARIABLE TALVO_PKGCONFIG_TO_PREFIX)
list(TRANSFORM header_libraries PREPEND " -l")
list(JOIN header_libraries "" TALVO_PKGCONFIG_HEADER_LIBS)
configure_file(cmake/talvo.pc.in talvo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/talvo.pc DESTINATION ${pkgconfig_dir})
