include(${CMAKE_CURRENT_LIST_DIR}/TestShards.cmake)

# zd_test(<name> SOURCES ... LIBS ...): one test program. Each test case runs in a process of its own, forked
# from the program once it has started and before any case ran (platform/testing/CaseProcesses.h), so that a
# case's shared instances start fresh without the program's start being paid again for each case. CTest runs
# the cases in shards, each one run of the program taking every n-th case; cmake/TestShards.cmake says how many
# for the programs whose cases take long, so that the shards keep every core busy to the end.
function(zd_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE platform_testing ${T_LIBS} dep::gtest)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    # The tests' own code is compiled far more often than its run time matters: it gets no optimising
    # (a third less compiling); the libraries it tests keep the build's -O1.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  zd_test_shards(${name} shards cost)
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    math(EXPR n "${i} + 1")
    set(test ${name}.${n}of${shards})
    add_test(NAME ${test} COMMAND ${name} --zd_cases=${i}/${shards} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    # Each case has its own limit of 300 s (ZD_CASE_TIMEOUT); this one only stops a shard that hangs between them.
    set_tests_properties(${test} PROPERTIES TIMEOUT 7200)
    if(cost)
      set_tests_properties(${test} PROPERTIES COST ${cost})
    endif()
  endforeach()
endfunction()

# zd_bench(<name> SOURCES ... LIBS ...): one Google Benchmark program.
function(zd_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  # benchmark_main is an archive: its main() is taken only by programs that define none.
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY ZD_BENCHES ${name})
endfunction()

# zd_module(<target> OUTPUT_NAME <file name without .so> EXPORTS <version script> SOURCES ... [INCLUDES ...]
#           [LIBS ...]): one of the program's own modules, in the bundle's lib/ folder, that shows nothing but
# the entry its version script names. Programs open it when first needed (SharedLibrary::openModuleEntry).
function(zd_module target)
  cmake_parse_arguments(M "" "OUTPUT_NAME;EXPORTS" "SOURCES;INCLUDES;LIBS" ${ARGN})
  add_library(${target} MODULE ${M_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${M_OUTPUT_NAME}
    SUFFIX .so
    LIBRARY_OUTPUT_DIRECTORY ${ZD_BUNDLE_DIR}/lib
    LINK_DEPENDS ${M_EXPORTS})
  target_include_directories(${target} PRIVATE ${M_INCLUDES})
  target_link_libraries(${target} PRIVATE ${M_LIBS})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${M_EXPORTS}")
endfunction()

# zd_link_without_undefined(<target>): the module's link fails on any symbol that neither it nor a library it
# links defines, so that a library missing from its link shows at build time, not when a program loads it.
# Only where a module built with the project's options can resolve everything: GCC's sanitizers link their
# runtime into modules, clang's runtimes and libFuzzer's coverage hooks live in the program alone.
include(CheckCXXSourceCompiles)
function(zd_link_without_undefined target)
  get_directory_property(compile_options DIRECTORY ${CMAKE_SOURCE_DIR} COMPILE_OPTIONS)
  get_directory_property(link_options DIRECTORY ${CMAKE_SOURCE_DIR} LINK_OPTIONS)
  list(JOIN compile_options " " flags)
  # One answer per compiler and options, so that a build folder configured again otherwise asks again.
  string(MD5 key "${CMAKE_CXX_COMPILER};${flags};${link_options}")
  set(result ZD_MODULE_LINKS_WITHOUT_UNDEFINED_${key})
  set(CMAKE_REQUIRED_FLAGS "${flags} -fPIC")
  set(CMAKE_REQUIRED_LINK_OPTIONS ${link_options} -shared -Wl,--no-undefined)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("int zdProbe(int i) { static int seen[4]; return seen[i & 3] += i; }" ${result})
  if(${result})
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
endfunction()

# zd_module_targets(<variable> <folder>): every module (a MODULE library) defined in the folder or below it.
function(zd_module_targets variable folder)
  set(found "")
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "MODULE_LIBRARY")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS folders)
    zd_module_targets(below ${sub})
    list(APPEND found ${below})
  endforeach()
  set(${variable} ${found} PARENT_SCOPE)
endfunction()
