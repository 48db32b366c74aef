# rz_component(NAME [PROVIDER_MODULE] [STATELESS] [SOURCES files...] [DEPENDS components...]
#              [EXTERNAL targets...])
#   Builds the object library rz_NAME: from SOURCES when given, else from every
#   .cpp below the current folder that no component made before it took.
#   A PROVIDER_MODULE component stays out of librizavazo: it is built into a
#   loadable provider module (rz_provider_module) that the seam loads at run
#   time, and test programs link its objects directly.
#   A STATELESS component keeps no state of its own (no cache, registry,
#   setting or configuration): besides its place in librizavazo, a copy of it
#   goes into rizavazo_helpers, for the programs and provider modules of this
#   tree that use its internal helpers without librizavazo exporting them.
#   Object libraries do not hand their objects on transitively, so the list of
#   components a component needs is recorded and rz_link_components() links
#   the whole closure into an executable.
set(RZ_COMPONENTS "" CACHE INTERNAL "")
set(RZ_STATELESS_COMPONENTS "" CACHE INTERNAL "")
set_property(GLOBAL PROPERTY RZ_CLAIMED_SOURCES "")

function(rz_component name)
  cmake_parse_arguments(ARG "PROVIDER_MODULE;STATELESS" "" "SOURCES;DEPENDS;EXTERNAL" ${ARGN})
  get_property(claimed GLOBAL PROPERTY RZ_CLAIMED_SOURCES)
  if(ARG_SOURCES)
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(claimed)
      list(REMOVE_ITEM sources ${claimed})
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY RZ_CLAIMED_SOURCES ${sources})
  if(NOT sources)
    # A component still without code builds an empty object library.
    set(sources ${PROJECT_BINARY_DIR}/rz_empty.cpp)
    file(WRITE ${PROJECT_BINARY_DIR}/rz_empty.cpp "")
  endif()
  set(target rz_${name})
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  target_link_libraries(${target} PUBLIC Threads::Threads ${ARG_EXTERNAL})
  foreach(dep IN LISTS ARG_DEPENDS)
    target_link_libraries(${target} PUBLIC rz_${dep})
  endforeach()
  set_property(TARGET ${target} PROPERTY RZ_DEPENDS ${ARG_DEPENDS})
  if(NOT ARG_PROVIDER_MODULE)
    set(RZ_COMPONENTS ${RZ_COMPONENTS} ${target} CACHE INTERNAL "")
  endif()
  if(ARG_STATELESS)
    set(RZ_STATELESS_COMPONENTS ${RZ_STATELESS_COMPONENTS} ${target} CACHE INTERNAL "")
  endif()
endfunction()

# rz_provider_module(NAME [EXTERNAL targets...]): the provider module
# librizavazo-NAME.so from the objects of component rz_NAME, linked against
# librizavazo for the seam and with its own copy of the stateless helpers
# (rizavazo_helpers). It lands in <libdir>/rizavazo/providers, beside the
# library as the seam expects (in the build tree as in an install).
function(rz_provider_module name)
  cmake_parse_arguments(ARG "" "" "EXTERNAL" ${ARGN})
  set(target rizavazo-${name})
  add_library(${target} MODULE $<TARGET_OBJECTS:rz_${name}>)
  target_link_libraries(${target} PRIVATE rizavazo rizavazo_helpers ${ARG_EXTERNAL})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/rizavazo/providers)
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/rizavazo/providers)
endfunction()

# Collects rz_<name> and every component it depends on, transitively.
function(rz_component_closure out)
  set(result "")
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue name)
    if(NOT "rz_${name}" IN_LIST result)
      list(APPEND result rz_${name})
      get_property(deps TARGET rz_${name} PROPERTY RZ_DEPENDS)
      list(APPEND queue ${deps})
    endif()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# rz_link_components(TARGET name...): links the objects of the named components
# and of all they depend on.
function(rz_link_components target)
  rz_component_closure(closure ${ARGN})
  target_link_libraries(${target} PRIVATE ${closure})
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt.
function(rz_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# rz_export_map(TARGET ROOT dir HEADERS headers...): links the shared library
# TARGET with a version script that exports what HEADERS (paths below ROOT)
# mark RZ_API and keeps every other name local. The script is read from the
# headers at build time (ExportMap.cmake); the list of headers is written to
# <binary dir>/TARGET-public-headers.txt.
function(rz_export_map target)
  cmake_parse_arguments(ARG "" "ROOT" "HEADERS" ${ARGN})
  set(list ${CMAKE_CURRENT_BINARY_DIR}/${target}-public-headers.txt)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  list(JOIN ARG_HEADERS "\n" lines)
  file(CONFIGURE OUTPUT ${list} CONTENT "${lines}\n")
  list(TRANSFORM ARG_HEADERS PREPEND ${ARG_ROOT}/ OUTPUT_VARIABLE paths)
  add_custom_command(OUTPUT ${map}
    COMMAND ${CMAKE_COMMAND} -DROOT=${ARG_ROOT} -DHEADERS=${list} -DOUTPUT=${map}
            -P ${PROJECT_SOURCE_DIR}/cmake/ExportMap.cmake
    DEPENDS ${paths} ${list} ${PROJECT_SOURCE_DIR}/cmake/ExportMap.cmake
    COMMENT "Reading the exports of ${target} from its public headers" VERBATIM)
  add_custom_target(${target}_export_map DEPENDS ${map})
  add_dependencies(${target} ${target}_export_map)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()
