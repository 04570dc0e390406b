# Project-wide compile settings and the helpers every folder uses to declare tests.

add_compile_options(-Wall -Wextra -Wshadow -Wformat=2 -Wno-missing-field-initializers)
if(CAM_WERROR)
  add_compile_options(-Werror)
endif()
if(CAM_SANITIZE)
  add_compile_options(-fsanitize=${CAM_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${CAM_SANITIZE})
endif()
if(CAM_BOARD STREQUAL "sim")
  add_compile_definitions(CAM_BOARD_SIM=1)
else()
  add_compile_definitions(CAM_BOARD_TARGET=1)
endif()

# cam_unit_test(NAME [ISOLATED] SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS extra])
# Builds a GoogleTest binary and registers each test case with ctest (label unit).
# ISOLATED: each test process gets its own System V IPC namespace and /dev/shm (needs root);
# use it for every test that touches the camera's fixed queue or segment keys.
function(cam_unit_test name)
  cmake_parse_arguments(T "ISOLATED" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_ISOLATED)
    target_link_libraries(${name} PRIVATE ${T_LIBS} cam_test_isolated_main GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES LABELS "unit;${T_LABELS}" TIMEOUT 120)
endfunction()

# cam_system_test(NAME SOURCES ... LIBS ... [LABELS slow])
# System tests run whole sandboxes; they need root for the namespaces.
function(cam_system_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES LABELS "system;${T_LABELS}" TIMEOUT 300
                       ENVIRONMENT "CAM_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
