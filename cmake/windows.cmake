# Windows programs, cross-built with mingw-w64 (see cmake/mingw-*.cmake).
#
#   preset win64: ZelC64Hlpr.exe
#   preset win32: ZelC32Hlpr.exe and ZelCleanUp.exe, which carries both helper builds as
#                 RCDATA 101 (32-bit) and 102 (64-bit), and the mirror-driver vendor's
#                 installers as 103 (32-bit) and 104 (x64) when the build is given them.
#
# Every program is self-contained: the C and C++ runtimes and winpthread are linked
# statically, so the programs import only DLLs that ship with Windows.
enable_language(RC)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(ZEL_STATIC_LINK -static -static-libgcc -static-libstdc++
    $<$<CONFIG:Release,MinSizeRel>:-s>)

file(GLOB zel_cleanup_win32_src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ZelCleanUp/os/win32_*.cpp)
file(GLOB zel_helper_win32_src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Win64Helper/os/win32_*.cpp)

# Logic libraries that a program of this bitness does not use are built only on request.
function(zel_exclude_from_all)
  foreach(t ${ARGN})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
  endforeach()
endfunction()

# The helper, built from the same source for either bitness.
function(zel_helper_program target bits)
  add_executable(${target} ${CMAKE_SOURCE_DIR}/Win64Helper/os/main_win32.cpp
                           ${zel_helper_win32_src})
  target_link_libraries(${target} PRIVATE zel_helper${bits} ws2_32 rpcrt4)
  if(bits STREQUAL "64")
    target_compile_definitions(${target} PRIVATE ZEL_HELPER_64=1 HELPER_NS=helper64)
  else()
    target_compile_definitions(${target} PRIVATE ZEL_HELPER_64=0 HELPER_NS=helper32)
  endif()
  target_link_options(${target} PRIVATE ${ZEL_STATIC_LINK})
endfunction()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  # ---------------------------------------------------------------------------- win64
  zel_helper_program(ZelC64Hlpr 64)
  set(unused zel_helper32)
  foreach(d os ${ZEL_CLEANUP_DIRS})
    list(APPEND unused zel_cleanup_${d})
  endforeach()
  zel_exclude_from_all(${unused})
  return()
endif()

# ------------------------------------------------------------------------------ win32
zel_helper_program(ZelC32Hlpr 32)
zel_exclude_from_all(zel_helper64)

# The 64-bit helper: a given file, else the one the win64 preset built, else built here.
set(ZEL_HELPER64_EXE "" CACHE FILEPATH
    "ZelC64Hlpr.exe to embed; empty: build/win64/ZelC64Hlpr.exe when present, else built here")
set(ZEL_MIRROR_INSTALLER_32 "" CACHE FILEPATH
    "The vendor's 32-bit mirror-driver installer (resource 103); empty: not embedded")
set(ZEL_MIRROR_INSTALLER_64 "" CACHE FILEPATH
    "The vendor's x64 mirror-driver installer (resource 104); empty: not embedded")

set(helper64_depends)
if(ZEL_HELPER64_EXE)
  if(NOT EXISTS "${ZEL_HELPER64_EXE}")
    message(FATAL_ERROR "ZEL_HELPER64_EXE: no such file: ${ZEL_HELPER64_EXE}")
  endif()
  set(helper64 "${ZEL_HELPER64_EXE}")
elseif(EXISTS "${CMAKE_SOURCE_DIR}/build/win64/ZelC64Hlpr.exe")
  set(helper64 "${CMAKE_SOURCE_DIR}/build/win64/ZelC64Hlpr.exe")
else()
  include(ExternalProject)
  set(helper64 "${CMAKE_BINARY_DIR}/helper64/ZelC64Hlpr.exe")
  ExternalProject_Add(zel_helper64_build
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/helper64
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-x86_64.cmake
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target ZelC64Hlpr
    INSTALL_COMMAND ""
    BUILD_ALWAYS TRUE
    BUILD_BYPRODUCTS ${helper64})
  set(helper64_depends zel_helper64_build)
endif()
message(STATUS "64-bit helper embedded from ${helper64}")

set(ZEL_MIRROR_LINES "")
set(mirror_files)
foreach(pair "103;ZEL_MIRROR_INSTALLER_32" "104;ZEL_MIRROR_INSTALLER_64")
  list(GET pair 0 id)
  list(GET pair 1 var)
  if(${var})
    if(NOT EXISTS "${${var}}")
      message(FATAL_ERROR "${var}: no such file: ${${var}}")
    endif()
    string(APPEND ZEL_MIRROR_LINES "${id} RCDATA \"${${var}}\"\n")
    list(APPEND mirror_files "${${var}}")
  endif()
endforeach()

set(ZEL_MANIFEST ${CMAKE_SOURCE_DIR}/ZelCleanUp/resources/ZelCleanUp.manifest)
set(ZEL_HELPER32 "${CMAKE_BINARY_DIR}/ZelC32Hlpr.exe")
set(ZEL_HELPER64 "${helper64}")
string(REPLACE "." "," ZEL_VERSION_COMMAS "${PROJECT_VERSION}.0")
configure_file(${CMAKE_SOURCE_DIR}/ZelCleanUp/resources/ZelCleanUp.rc.in
               ${CMAKE_BINARY_DIR}/ZelCleanUp.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/ZelCleanUp.rc PROPERTIES
  OBJECT_DEPENDS "${ZEL_HELPER32};${helper64};${ZEL_MANIFEST};${mirror_files}")

add_executable(ZelCleanUp ${CMAKE_SOURCE_DIR}/ZelCleanUp/os/main_win32.cpp
                          ${zel_cleanup_win32_src} ${CMAKE_BINARY_DIR}/ZelCleanUp.rc)
target_link_libraries(ZelCleanUp PRIVATE zel_cleanup_logic
                      advapi32 shell32 shlwapi wininet kernel32)
target_link_options(ZelCleanUp PRIVATE ${ZEL_STATIC_LINK})
add_dependencies(ZelCleanUp ZelC32Hlpr ${helper64_depends})
