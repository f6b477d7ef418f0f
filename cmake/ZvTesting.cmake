option(ZV_TSAN "Build with ThreadSanitizer; scripts/tsan.sh builds the tests labelled threads this way" OFF)
if(ZV_TSAN)
  if(ZV_SANITIZE)
    message(FATAL_ERROR "ZV_TSAN and ZV_SANITIZE cannot be combined: ThreadSanitizer "
                        "and AddressSanitizer cannot run in one program")
  endif()
  # Every library must be instrumented, TBB included: a hand-over the
  # sanitizer cannot see is reported as a race. scripts/tsan.sh points
  # find_package(TBB) at a oneTBB built with TBB_SANITIZE=thread.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# What every test program's sources are compiled with. The sanitizer builds
# are the ones CI runs. Test sources are mostly GoogleTest scaffolding:
# optimising them doubles their compile time and saves less run time than
# that. The libraries under test keep their level.
function(zv_test_compile_settings target)
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
  if(ZV_SANITIZE OR ZV_TSAN)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# GoogleTest, GoogleMock and the standard headers most tests include,
# precompiled once by a program of their own and reused by every test
# program: parsing them was a quarter of a test's compile time. Created by the
# first test, so a build without tests has none.
function(zv_test_pch_host)
  if(TARGET zv_test_pch)
    return()
  endif()
  set(src ${PROJECT_BINARY_DIR}/zv_test_pch.cpp)
  file(WRITE ${src} "int main() { return 0; }\n")
  add_executable(zv_test_pch ${src})
  zv_test_compile_settings(zv_test_pch)
  target_precompile_headers(zv_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <algorithm> <cmath> <cstdint> <cstring> <random>
    <stdexcept>)
endfunction()

# zv_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable registered with CTest as one test; each test
# binary runs from its own build folder so fixtures it writes never collide.
# A binary runs all its cases in one process: under the sanitizers starting a
# process per case, and listing the cases after every link, cost more than
# most cases themselves. A failure prints the binary's whole GoogleTest
# report, which names the failing cases. A test whose name matches one of the
# regular expressions in ZV_THREAD_TESTS (tests/CMakeLists.txt) gets the CTest
# label "threads".
function(zv_add_test name)
  cmake_parse_arguments(ZT "" "" "SOURCES;LIBS" ${ARGN})
  zv_test_pch_host()
  add_executable(${name} ${ZT_SOURCES})
  target_link_libraries(${name} PRIVATE ${ZT_LIBS} GTest::gtest_main)
  zv_test_compile_settings(${name})
  target_precompile_headers(${name} REUSE_FROM zv_test_pch)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  zv_label_thread_test(${name})
endfunction()

# Gives the test `name` the label "threads" when it matches one of
# ZV_THREAD_TESTS; for tests added without zv_add_test (the desktop
# program's).
function(zv_label_thread_test name)
  foreach(pattern IN LISTS ZV_THREAD_TESTS)
    if(name MATCHES "${pattern}")
      set_tests_properties(${name} PROPERTIES LABELS threads)
      break()
    endif()
  endforeach()
endfunction()

# Adds tests/<module> folders in the order given, when they exist.
function(zv_add_test_dirs)
  foreach(d IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()

# zv_add_module(<target> [WHOLE_ARCHIVE] [PUBLIC libs...] [PRIVATE libs...])
# The library of one module folder: every .cpp in the folder and in its
# detail/ subfolder. Headers are included as "<module path>/<file>.h".
# WHOLE_ARCHIVE is for modules whose classes register themselves with a
# registry from static objects: the archive is then <target>_impl, and
# <target> is an interface that always links it whole, so no registration is
# dropped by the linker wherever the module is used. Sources added later
# (generated messages) go to <target>_impl.
function(zv_add_module target)
  cmake_parse_arguments(ZM "WHOLE_ARCHIVE" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/detail/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    # A module folder whose first sources are still being written.
    message(STATUS "${target}: no sources yet, not built")
    return()
  endif()
  set(lib ${target})
  if(ZM_WHOLE_ARCHIVE)
    set(lib ${target}_impl)
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endif()
  add_library(${lib} ${srcs})
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${lib} PUBLIC ${ZM_PUBLIC} PRIVATE ${ZM_PRIVATE})
endfunction()

# zv_add_module_tests(LIBS <targets...>)
# One test executable per *_test.cpp in the current tests folder, named after
# its path below tests/ (tests/image/core/copy_test.cpp -> image_core_copy_test).
function(zv_add_module_tests)
  cmake_parse_arguments(ZT "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  foreach(t IN LISTS tests)
    get_filename_component(stem ${t} NAME_WE)
    zv_add_test(${prefix}_${stem} SOURCES ${t} LIBS ${ZT_LIBS})
  endforeach()
endfunction()
