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

# One test executable per source, registered with CTest, in two flavours:
#   calyx_add_gtests(LIBS lib... SOURCES a_test.cpp... [DEFINITIONS D=1...])
#     GoogleTest programs; each test case is its own CTest test.
#   calyx_add_qtests(LIBS lib... SOURCES tst_a.cpp... [DEFINITIONS D=1...])
#     Qt Test programs (moc run on the source); one CTest test per program.
# Both run widgets on the offscreen platform at scale 1.
set(CALYX_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=1")

function(_calyx_add_test_program name source libs definitions)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${libs})
  target_compile_definitions(${name} PRIVATE ${definitions})
  calyx_set_warnings(${name})
endfunction()

function(calyx_add_gtests)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES;DEFINITIONS" ${ARGN})
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(name ${source} NAME_WE)
    _calyx_add_test_program(${name} ${source}
      "${ARG_LIBS};GTest::gtest;GTest::gmock;GTest::gtest_main" "${ARG_DEFINITIONS}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "${CALYX_TEST_ENVIRONMENT}")
  endforeach()
endfunction()

function(calyx_add_qtests)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES;DEFINITIONS" ${ARGN})
  find_package(Qt6 REQUIRED COMPONENTS Test)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(name ${source} NAME_WE)
    _calyx_add_test_program(${name} ${source} "${ARG_LIBS};Qt6::Test"
      "QT_NO_KEYWORDS;${ARG_DEFINITIONS}")
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "${CALYX_TEST_ENVIRONMENT}" TIMEOUT 120)
  endforeach()
endfunction()
