# Host build: the simulated machine, the host runner and every test.
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED)
enable_testing()

zel_sources(sim_src simulator)
add_library(zel_simulator STATIC ${sim_src})
target_link_libraries(zel_simulator PUBLIC zel_common zel_cleanup_logic zel_helper32 zel_helper64
                      nlohmann_json::nlohmann_json)

# One test program per folder, so a folder's tests build and run on their own.
function(zel_test_program name)
  set(files)
  foreach(dir ${ARGN})
    zel_tests(t ${dir})
    list(APPEND files ${t})
  endforeach()
  if(files)
    add_executable(${name} ${files})
    target_link_libraries(${name} PRIVATE zel_simulator GTest::gtest GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    add_test(NAME ${name} COMMAND ${name})
  endif()
endfunction()

zel_test_program(common_tests common)
zel_test_program(simulator_tests simulator)
foreach(d ${ZEL_CLEANUP_DIRS})
  zel_test_program(${d}_tests ZelCleanUp/${d})
endforeach()
zel_test_program(helper_tests Win64Helper)
zel_test_program(wholerun_tests tests/wholerun)

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tools/hostrun/hostrun.cpp)
  add_executable(zelhostrun tools/hostrun/hostrun.cpp)
  target_link_libraries(zelhostrun PRIVATE zel_simulator)
endif()

if(ZEL_FUZZ AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/CMakeLists.txt)
  add_subdirectory(tests/fuzz)
endif()
