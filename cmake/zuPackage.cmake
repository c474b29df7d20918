# Installs the libraries, their public headers, a CMake package and a
# pkg-config file, so that another project writes find_package(zu) and links
# zu::imap, zu::mail and the rest, or asks `pkg-config --cflags --libs zu`.
include(CMakePackageConfigHelpers)

get_property(zu_libraries GLOBAL PROPERTY ZU_LIBRARIES)
set(zu_targets "")
foreach(name IN LISTS zu_libraries)
  list(APPEND zu_targets zu_${name})
  zu_public_headers(headers ${name})
  install(FILES ${headers}
          DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/zu/${name}"
          COMPONENT zu_development)
endforeach()

install(TARGETS ${zu_targets} EXPORT zuTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT zu_development
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT zu_runtime
                NAMELINK_COMPONENT zu_development
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT zu_runtime)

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

# --- pkg-config ---------------------------------------------------------------
# One zu.pc for all the libraries. A static link needs them in an order where
# each comes before those it links, so they are sorted by their links.
set(zu_pc_order "")
set(zu_pc_left "${zu_libraries}")
while(zu_pc_left)
  set(progress FALSE)
  foreach(name IN LISTS zu_pc_left)
    get_target_property(links zu_${name} LINK_LIBRARIES)
    set(ready TRUE)
    foreach(link IN LISTS links)
      if(link MATCHES "^zu(_|::)(.+)$" AND NOT CMAKE_MATCH_2 IN_LIST zu_pc_order
         AND NOT CMAKE_MATCH_2 STREQUAL name)
        set(ready FALSE)
      endif()
    endforeach()
    if(ready)
      list(APPEND zu_pc_order ${name})
      list(REMOVE_ITEM zu_pc_left ${name})
      set(progress TRUE)
    endif()
  endforeach()
  if(NOT progress)
    message(FATAL_ERROR "zu.pc: the libraries ${zu_pc_left} link each other in a cycle")
  endif()
endwhile()
list(REVERSE zu_pc_order)
set(ZU_PC_LIBS "")
foreach(name IN LISTS zu_pc_order)
  string(APPEND ZU_PC_LIBS " -lzu_${name}")
endforeach()
string(STRIP "${ZU_PC_LIBS}" ZU_PC_LIBS)

# The installed headers include OpenSSL's and call it inline (the handle
# deleters), so OpenSSL is a dependency of the consumer's own code; ICU and
# the thread library are used inside the libraries only.
set(ZU_PC_REQUIRES "openssl >= 3")
set(ZU_PC_REQUIRES_PRIVATE "icu-uc icu-i18n")
set(ZU_PC_LIBS_PRIVATE "${CMAKE_THREAD_LIBS_INIT}")
if(NOT ZU_PC_LIBS_PRIVATE)
  # glibc 2.34 and later carry the threads in libc itself; -pthread is still
  # what a static link of an older one needs, and harmless here.
  set(ZU_PC_LIBS_PRIVATE "-pthread")
endif()
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(ZU_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(ZU_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()

# The prefix is the one installed to (`cmake --install --prefix` may name
# another than the build's), so the file is made when it is installed.
set(ZU_PC_PREFIX "@ZU_PC_PREFIX@")
configure_file("${PROJECT_SOURCE_DIR}/cmake/zu.pc.in" "${PROJECT_BINARY_DIR}/zu.pc.in" @ONLY)
install(CODE "
  set(ZU_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/zu.pc.in\" \"${PROJECT_BINARY_DIR}/zu.pc\" @ONLY)
" COMPONENT zu_development)
install(FILES "${PROJECT_BINARY_DIR}/zu.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
        COMPONENT zu_development)

# The reader's support page is the installed README.
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
