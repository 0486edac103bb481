include(GoogleTest)

# korvanel_module(NAME DEPS...)
#
# Every folder is one static library made of its .cpp files, except the
# *_test.cpp files, which form the folder's test program, and the platform
# files of the other operating system (*_posix.cpp on Windows, *_win32.cpp
# elsewhere) and main.cpp, a program's entry point. Files named *_testutil.cpp go into a separate library that
# other folders' tests may link, and so do *_testutil_posix.cpp or
# *_testutil_win32.cpp for the target system. With KORVANEL_TESTS off only the
# library is made, and a folder's CMakeLists.txt returns before its lines
# about the test program.
function(korvanel_module name)
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources)
  set(test_sources)
  set(testutil_sources)
  foreach(src IN LISTS all_sources)
    get_filename_component(base ${src} NAME_WE)
    if(base MATCHES "_${KORVANEL_OTHER_SUFFIX}$" OR base STREQUAL "main")
      # main.cpp is the entry point of the folder's program, built on top.
      continue()
    elseif(base MATCHES "_test$")
      list(APPEND test_sources ${src})
    elseif(base MATCHES "_testutil$" OR base MATCHES "_testutil_${KORVANEL_OS_SUFFIX}$")
      list(APPEND testutil_sources ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  if(lib_sources)
    add_library(korvanel_${name} STATIC ${lib_sources})
    target_include_directories(korvanel_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(korvanel_${name} PUBLIC ${ARGN})
  else()
    add_library(korvanel_${name} INTERFACE)
    target_include_directories(korvanel_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(korvanel_${name} INTERFACE ${ARGN})
  endif()

  if(NOT KORVANEL_TESTS)
    return()
  endif()

  if(testutil_sources)
    add_library(korvanel_${name}_testutil STATIC ${testutil_sources})
    target_link_libraries(korvanel_${name}_testutil PUBLIC korvanel_${name} GTest::gtest)
  endif()

  if(test_sources)
    add_executable(${name}_test ${test_sources})
    target_link_libraries(${name}_test PRIVATE korvanel_${name} GTest::gtest_main
                          ${KORVANEL_TEST_LIBS_${name}})
    if(testutil_sources)
      target_link_libraries(${name}_test PRIVATE korvanel_${name}_testutil)
    endif()
    target_compile_definitions(${name}_test PRIVATE
      KORVANEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      KORVANEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(CMAKE_CROSSCOMPILING)
      # Under an emulator every process start is expensive: one run of the
      # folder's program. A program that crashes under wine may still end
      # with status 0, so only gtest's summary of a complete run passes.
      add_test(NAME ${name} COMMAND bash ${PROJECT_SOURCE_DIR}/e2e/wine_gtest.sh
               ${CMAKE_CROSSCOMPILING_EMULATOR} -- $<TARGET_FILE:${name}_test>)
      set_tests_properties(${name} PROPERTIES TIMEOUT 600
        PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ tests?\\."
        FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
    else()
      # One ctest entry per test, so that a failure names the test.
      gtest_discover_tests(${name}_test TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
                           PROPERTIES TIMEOUT 600)
    endif()
  endif()
endfunction()
