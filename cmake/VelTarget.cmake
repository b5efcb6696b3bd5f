# Settings shared by every target of the project's own code: warnings are
# errors, symbols are hidden unless exported, includes are root-relative.
function(vel_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  # GCC 12 reports -Wrestrict inside std::string concatenation at -O2 and above
  # (a false positive of its own headers, GCC bug 105329).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# vel_layer(NAME SOURCES... [DEPENDS targets...]): one static library per
# engine layer, linking only to the layers below it.
function(vel_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  vel_target_defaults(${name})
endfunction()

# vel_test(NAME SOURCES... DEPENDS layer): one GoogleTest executable per layer.
function(vel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} vel_test_support GTest::gtest_main)
  vel_target_defaults(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "VEL_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
endfunction()
