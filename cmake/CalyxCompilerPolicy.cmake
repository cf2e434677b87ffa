# Compiler policy for Calyx's own targets.
#
# Warnings are a private property of each of our targets (calyx_set_warnings);
# sanitizers, when enabled, apply to every target alike.

# __FILE__ in exception locations shows paths relative to the source tree.
add_compile_options("-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")

if(CALYX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow
                      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

function(calyx_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
  if(CALYX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One gtest executable per test source, registered with CTest.
#   calyx_add_gtests(LIBS lib... SOURCES a_test.cpp b_test.cpp)
function(calyx_add_gtests)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    calyx_set_warnings(${name})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=1")
  endforeach()
endfunction()
