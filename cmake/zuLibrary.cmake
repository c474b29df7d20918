# One library per subsystem folder. Each gets an include root of its own in
# the build tree holding just its folder, so a source sees the headers of the
# libraries it links and nothing else: an include that goes up or sideways in
# the layering fails to compile instead of working by accident.
set(ZU_INCLUDE_ROOTS "${PROJECT_BINARY_DIR}/zu-include")
set_property(GLOBAL PROPERTY ZU_LIBRARIES "")

# zu_include_root(<target> <name>) gives <target> the include root that holds
# the current source folder as <name>/.
function(zu_include_root target name)
  set(root "${ZU_INCLUDE_ROOTS}/${name}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${name}" SYMBOLIC)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
endfunction()

# zu_add_library(<name> [SOURCES ...] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...]
#                [PRIVATE_HEADERS ...])
# builds zu_<name> from src/<name>, with the alias zu::<name>. PRIVATE_HEADERS
# are the folder's headers that only its own sources (and those of the
# libraries above it) compile against: no installed header includes them, so
# they stay out of the install and the API reference.
function(zu_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS;PRIVATE_HEADERS" ${ARGN})
  if(NOT L_SOURCES)
    file(GLOB L_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  set(target zu_${name})
  add_library(${target} ${L_SOURCES})
  add_library(zu::${name} ALIAS ${target})
  # 0.x: a minor version may change the interface, so it names the ABI.
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${name} OUTPUT_NAME zu_${name}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
    ZU_PRIVATE_HEADERS "${L_PRIVATE_HEADERS}")
  foreach(header IN LISTS L_PRIVATE_HEADERS)
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${header}")
      message(FATAL_ERROR "zu_add_library(${name}): no private header ${header}")
    endif()
  endforeach()

  zu_include_root(${target} ${name})
  target_include_directories(${target} PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/zu>)
  # The headers are C++20; a consumer gets the standard with the target.
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_link_libraries(${target} PUBLIC ${L_PUBLIC_DEPS} PRIVATE ${L_PRIVATE_DEPS})

  set_property(GLOBAL APPEND PROPERTY ZU_LIBRARIES ${name})
endfunction()

# zu_public_headers(<var> <name>) sets <var> to the public headers of
# zu_<name>, as absolute paths: every header of its folder but the private ones.
function(zu_public_headers var name)
  set(dir "${PROJECT_SOURCE_DIR}/src/${name}")
  file(GLOB headers CONFIGURE_DEPENDS "${dir}/*.h")
  get_target_property(private zu_${name} ZU_PRIVATE_HEADERS)
  foreach(header IN LISTS private)
    list(REMOVE_ITEM headers "${dir}/${header}")
  endforeach()
  set(${var} "${headers}" PARENT_SCOPE)
endfunction()
