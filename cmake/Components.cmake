# rz_component(NAME [DEPENDS other components or imported targets...])
#   Builds every .cpp below the current folder into the object library rz_NAME.
#   Object libraries do not hand their objects on transitively, so the list of
#   components a component needs is recorded and rz_link_components() links
#   the whole closure into an executable.
set(RZ_COMPONENTS "" CACHE INTERNAL "")

function(rz_component name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXTERNAL" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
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
  set(RZ_COMPONENTS ${RZ_COMPONENTS} ${target} CACHE INTERNAL "")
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
