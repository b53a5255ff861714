# brasolo_package(NAME [DIR folder] [DEPS package...] [LIBS library...])
#
# The static library brasolo_NAME from src/<folder>/*.cpp (folder defaults to NAME;
# globbed, so a file moved into the folder needs no edit here). DEPS are the
# packages it stands on, linked PUBLIC; LIBS are outside libraries. The package and
# its DEPS are recorded for brasolo_check_layers.
function(brasolo_package name)
  cmake_parse_arguments(P "" "DIR" "DEPS;LIBS" ${ARGN})
  if(NOT P_DIR)
    set(P_DIR ${name})
  endif()
  set(dir ${PROJECT_SOURCE_DIR}/src)
  if(NOT P_DIR STREQUAL ".")
    string(APPEND dir /${P_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/src/main.cpp)
  add_library(brasolo_${name} STATIC ${sources})
  foreach(dep ${P_DEPS})
    if(NOT TARGET brasolo_${dep})
      message(FATAL_ERROR "package ${name}: ${dep} must be declared before it")
    endif()
    target_link_libraries(brasolo_${name} PUBLIC brasolo_${dep})
  endforeach()
  if(P_LIBS)
    target_link_libraries(brasolo_${name} PUBLIC ${P_LIBS})
  endif()
  string(REPLACE ";" "," deps "${P_DEPS}")
  set_property(GLOBAL APPEND PROPERTY BRASOLO_PACKAGES "${P_DIR}=${name}=${deps}")
endfunction()

# brasolo_link_included(TARGET FILE...): links TARGET with the packages that the
# files include ("hub/hub.hpp" brings brasolo_hub, "app.hpp" brasolo_app), following
# includes of other files beside them (test helpers) as well.
function(brasolo_link_included target)
  set(seen)
  set(todo ${ARGN})
  set(packages)
  while(todo)
    list(POP_FRONT todo file)
    if(file IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${file})
    get_filename_component(base ${file} DIRECTORY)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(inc ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*" "\\1" path "${inc}")
      set(folder "")
      if(path MATCHES "^([^/]+)/")
        set(folder ${CMAKE_MATCH_1})
      endif()
      if(folder AND TARGET brasolo_${folder})
        list(APPEND packages brasolo_${folder})
      elseif(NOT folder AND EXISTS ${PROJECT_SOURCE_DIR}/src/${path})
        list(APPEND packages brasolo_app)
      elseif(EXISTS ${base}/${path})
        list(APPEND todo ${base}/${path})
      elseif(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${path})
        list(APPEND todo ${CMAKE_CURRENT_SOURCE_DIR}/${path})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES packages)
  target_link_libraries(${target} PRIVATE ${packages})
endfunction()

# Adds the target brasolo_layers, built with everything: it fails when a file of a
# package includes a header of a package that the package does not link.
function(brasolo_check_layers)
  get_property(packages GLOBAL PROPERTY BRASOLO_PACKAGES)
  set(map ${CMAKE_BINARY_DIR}/brasolo_packages.txt)
  string(REPLACE ";" "\n" text "${packages}")
  file(WRITE ${map} "${text}\n")
  add_custom_target(brasolo_layers ALL
    COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src -DMAP=${map}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    COMMENT "Checking package includes against package links")
endfunction()
