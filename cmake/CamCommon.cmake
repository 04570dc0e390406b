# Project-wide compile settings and the helpers every folder uses to declare tests.

add_compile_options(-Wall -Wextra -Wshadow -Wformat=2 -Wno-missing-field-initializers)
# 64-bit file offsets, inode numbers and times on the camera's 32-bit ARM too (as on a 64-bit PC):
# with the 32-bit defaults readdir() ends early with EOVERFLOW on a file system whose inode
# numbers or directory offsets do not fit in 32 bits, and time_t ends in 2038.
add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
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

# cam_add_component_dirs([EXCEPT name ...])
# Adds every sub-folder of the current source folder that has a CMakeLists.txt, in name order,
# but those named after EXCEPT (added by the caller itself).
function(cam_add_component_dirs)
  cmake_parse_arguments(C "" "" "EXCEPT" ${ARGN})
  file(GLOB _cam_component_dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_cam_component_dir ${_cam_component_dirs})
    get_filename_component(_cam_component_name ${_cam_component_dir} NAME)
    if(IS_DIRECTORY ${_cam_component_dir} AND EXISTS ${_cam_component_dir}/CMakeLists.txt
       AND NOT _cam_component_name IN_LIST C_EXCEPT)
      add_subdirectory(${_cam_component_dir})
    endif()
  endforeach()
endfunction()

# Labels every test case of a discovered GoogleTest binary. gtest_discover_tests writes its
# properties through a generated script that splits lists, so the labels are set by a second
# ctest include file that runs after the discovery one and uses the list it defines.
function(cam_label_discovered name)
  set(_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${_file}"
       "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARGN}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_file}")
endfunction()

# Tests of a cross build run under the emulator and see CAM_TEST_EMULATED=1, for the few checks
# that only a real kernel can answer (see runtime/tests/run_test.cpp).
set(CAM_TEST_ENV "")
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(CAM_TEST_ENV ENVIRONMENT CAM_TEST_EMULATED=1)
endif()

# cam_unit_test(NAME [ISOLATED] SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS extra])
# Builds a GoogleTest binary and registers each test case with ctest (label unit).
# ISOLATED: each test process gets its own System V IPC namespace and /dev/shm (needs root);
# use it for every test that touches the camera's fixed queue or segment keys.
# The target build (armhf) builds every unit test too and runs it under
# CMAKE_CROSSCOMPILING_EMULATOR: a test that starts a camera program takes its path from
# cam_program_file(); a test that needs the PC's device models or stand-ins (devsim, sim/peersim)
# is declared inside if(CAM_BOARD STREQUAL "sim").
function(cam_unit_test name)
  cmake_parse_arguments(T "ISOLATED" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_ISOLATED)
    target_link_libraries(${name} PRIVATE ${T_LIBS} cam_test_isolated_main GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES TIMEOUT 120 ${CAM_TEST_ENV})
  cam_label_discovered(${name} unit ${T_LABELS})
endfunction()

# cam_system_test(NAME SOURCES ... LIBS ... [LABELS slow])
# System tests run whole sandboxes; they need root for the namespaces.
function(cam_system_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES TIMEOUT 300
                       ENVIRONMENT "CAM_BUILD_DIR=${CMAKE_BINARY_DIR}")
  cam_label_discovered(${name} system ${T_LABELS})
endfunction()

# A cross build with an emulator leaves its command in cross_emulator.txt (one line), for the PC
# build's tests that start this build's programs in a sandbox (camsim --emulator).
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " _cam_emulator_line)
  file(WRITE "${CMAKE_BINARY_DIR}/cross_emulator.txt" "${_cam_emulator_line}\n")
endif()

# cam_program_file(VAR target)
# The path a test starts the camera program `target` by: its file, or in a cross build with an
# emulator a small script that runs it under CMAKE_CROSSCOMPILING_EMULATOR (without binfmt_misc
# the kernel cannot start a foreign binary; the script keeps the process id).
function(cam_program_file var target)
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(_wrapper "${CMAKE_BINARY_DIR}/emulated/${target}")
    set(${var} "${_wrapper}" PARENT_SCOPE)
    get_property(_done GLOBAL PROPERTY CAM_EMULATED_${target})
    if(_done)
      return()
    endif()
    set_property(GLOBAL PROPERTY CAM_EMULATED_${target} TRUE)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "\" \"" _emu)
    file(GENERATE OUTPUT "${_wrapper}"
         CONTENT "#!/bin/sh\nexec \"${_emu}\" \"$<TARGET_FILE:${target}>\" \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
  else()
    set(${var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
  endif()
endfunction()
