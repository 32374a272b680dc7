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
    target_compile_definitions(${name} PRIVATE ZEL_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
    add_test(NAME ${name} COMMAND ${name})
  endif()
endfunction()

zel_test_program(common_tests common)
zel_test_program(simulator_tests simulator)
foreach(d ${ZEL_CLEANUP_DIRS})
  zel_test_program(${d}_tests ZelCleanUp/${d})
endforeach()
# The helper's tests run once against each build, with that build's macros.
zel_tests(helper_test_src Win64Helper)
if(helper_test_src)
  foreach(bits 32 64)
    add_executable(helper${bits}_tests ${helper_test_src})
    target_link_libraries(helper${bits}_tests PRIVATE zel_simulator GTest::gtest GTest::gtest_main)
    if(bits STREQUAL "64")
      target_compile_definitions(helper${bits}_tests PRIVATE ZEL_HELPER_64=1 HELPER_NS=helper64)
    else()
      target_compile_definitions(helper${bits}_tests PRIVATE ZEL_HELPER_64=0 HELPER_NS=helper32)
    endif()
    add_test(NAME helper${bits}_tests COMMAND helper${bits}_tests)
  endforeach()
endif()
zel_test_program(wholerun_tests tests/wholerun)
zel_test_program(reliability_tests tests/reliability)

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tools/hostrun/hostrun.cpp)
  add_executable(zelhostrun tools/hostrun/hostrun.cpp)
  target_link_libraries(zelhostrun PRIVATE zel_simulator)
endif()

if(ZEL_FUZZ AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/CMakeLists.txt)
  add_subdirectory(tests/fuzz)
endif()

# Benchmark of the registry discovery (not a test; run it by hand). Built when Google Benchmark
# is installed.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(registry_bench ZelCleanUp/registry/bench/discovery_bench.cpp)
  target_link_libraries(registry_bench PRIVATE zel_simulator benchmark::benchmark)
  target_include_directories(registry_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endif()

# Benchmark of the helper's LSP map and removal (not a test; run it by hand), on the 64-bit
# helper build.
if(benchmark_FOUND)
  add_executable(lsp_bench Win64Helper/bench/lsp_bench.cpp)
  target_link_libraries(lsp_bench PRIVATE zel_simulator benchmark::benchmark)
  target_include_directories(lsp_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(lsp_bench PRIVATE ZEL_HELPER_64=1 HELPER_NS=helper64)
endif()
