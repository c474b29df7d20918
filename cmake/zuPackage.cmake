# Installs the libraries, their headers and a CMake package, so that another
# project writes find_package(zu) and links zu::imap, zu::mail and the rest.
include(CMakePackageConfigHelpers)

get_property(zu_libraries GLOBAL PROPERTY ZU_LIBRARIES)
set(zu_targets "")
foreach(name IN LISTS zu_libraries)
  list(APPEND zu_targets zu_${name})
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/src/${name}/"
          DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/zu/${name}"
          COMPONENT zu_development
          FILES_MATCHING PATTERN "*.h")
endforeach()

install(TARGETS ${zu_targets} EXPORT zuTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

set(zu_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/zu")
install(EXPORT zuTargets NAMESPACE zu:: DESTINATION "${zu_cmake_dir}" COMPONENT zu_development)

string(REPLACE ";" " " ZU_PACKAGE_COMPONENTS "${zu_libraries}")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/zuConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/zuConfig.cmake"
  INSTALL_DESTINATION "${zu_cmake_dir}")
# 0.x: a minor version may change the interface.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/zuConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/zuConfig.cmake" "${PROJECT_BINARY_DIR}/zuConfigVersion.cmake"
        DESTINATION "${zu_cmake_dir}" COMPONENT zu_development)

# The reader's support page is the installed README.
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
