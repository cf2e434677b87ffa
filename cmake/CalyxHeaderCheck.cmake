# Every public header compiles on its own: one generated source per header,
# including only that header, built as part of the normal build.
function(calyx_add_header_check target library)
  set(sources)
  foreach(header IN LISTS ARGN)
    get_filename_component(name ${header} NAME_WE)
    get_filename_component(folder ${header} DIRECTORY)
    get_filename_component(area ${folder}/../.. NAME)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/header_check/${target}/${area}_${name}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "#include <calyx/${name}.h>\n")
    list(APPEND sources ${source})
  endforeach()
  add_library(${target} OBJECT ${sources})
  target_link_libraries(${target} PRIVATE ${library})
  calyx_set_warnings(${target})
endfunction()

file(GLOB CALYX_CORE_HEADERS CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/calyx/include/calyx/*.h
  ${PROJECT_SOURCE_DIR}/data_model/include/calyx/*.h
  ${PROJECT_SOURCE_DIR}/FORMAT/include/calyx/*.h)
list(APPEND CALYX_CORE_HEADERS ${PROJECT_BINARY_DIR}/calyx/include/calyx/Version.h)
calyx_add_header_check(calyx_core_header_check Calyx::Core ${CALYX_CORE_HEADERS})

if(TARGET Calyx::GUI)
  file(GLOB CALYX_GUI_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/calyx_gui/include/calyx/*.h)
  calyx_add_header_check(calyx_gui_header_check Calyx::GUI ${CALYX_GUI_HEADERS})
endif()
