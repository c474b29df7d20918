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

# zu_add_library(<name> [SOURCES ...] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# builds zu_<name> from src/<name>, with the alias zu::<name>.
function(zu_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT L_SOURCES)
    file(GLOB L_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  set(target zu_${name})
  add_library(${target} ${L_SOURCES})
  add_library(zu::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name} OUTPUT_NAME zu_${name})

  zu_include_root(${target} ${name})
  target_include_directories(${target} PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/zu>)
  target_link_libraries(${target} PUBLIC ${L_PUBLIC_DEPS} PRIVATE ${L_PRIVATE_DEPS})

  set_property(GLOBAL APPEND PROPERTY ZU_LIBRARIES ${name})
endfunction()
