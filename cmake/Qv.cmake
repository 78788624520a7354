# Helpers shared by every folder: test executables, sandboxed tests and fuzz
# targets with their committed corpus replayed as an ordinary test.

set(QV_SANDBOX ${CMAKE_SOURCE_DIR}/testbed/sandbox/qvsandbox)
if(QV_UNIT_ONLY)
  add_custom_target(qv_unit_tests ALL)
else()
  add_custom_target(qv_unit_tests)
endif()

# qv_unit_test_wanted(<var>)
#   Sets <var> false in a unit-only build whose QV_UNIT_FOLDERS leaves out
#   the current folder, true otherwise.
function(qv_unit_test_wanted var)
  set(wanted TRUE)
  if(QV_UNIT_ONLY AND QV_UNIT_FOLDERS)
    set(wanted FALSE)
    file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    foreach(folder IN LISTS QV_UNIT_FOLDERS)
      if(here STREQUAL folder OR here MATCHES "^${folder}/")
        set(wanted TRUE)
      endif()
    endforeach()
  endif()
  set(${var} ${wanted} PARENT_SCOPE)
endfunction()
add_custom_target(qv_tsan_tests)
add_custom_target(qv_fuzz_targets)

# Every test includes GoogleTest and GoogleMock, whose parse costs more
# than most tests' own code. Where clang compiles (the sanitizer tree) they
# are parsed once into a precompiled header that every test reuses (a
# third less compile time for a test); clang accepts it beside each
# target's own definitions. gcc at -O2 with debug information gains
# nothing from one.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  file(WRITE ${CMAKE_BINARY_DIR}/qv_gtest_pch.cpp "")
  add_library(qv_gtest_pch OBJECT ${CMAKE_BINARY_DIR}/qv_gtest_pch.cpp)
  target_link_libraries(qv_gtest_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(qv_gtest_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  # Compiled as the tests are, for a position-independent executable, and
  # without its build time inside, so that it is the same each time it is
  # made and ccache (told pch_defines,time_macros sloppiness) can reuse
  # the tests compiled against it.
  set_target_properties(qv_gtest_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(qv_gtest_pch PRIVATE -fPIE -Xclang -fno-pch-timestamp)
endif()

# Every test process that runs on the host (unit tests, fuzz replays and fuzz
# targets) gets a temporary folder of its own in TEST_TMPDIR, which
# ::testing::TempDir() answers: the host's /tmp is shared by every checkout
# and by every run of the same test.
add_library(qv_private_tmp OBJECT ${CMAKE_SOURCE_DIR}/testsupport/private_tmp.cpp)

# qv_add_gtest(<name> SOURCES ... [LIBS ...] [SANDBOX] [PHONE] [TSAN] [TIMEOUT s] [ARGS ...]
#              [REAL program...])
#   SANDBOX runs the test inside the namespace runner (own IPC, mount, UTS,
#   PID and network namespaces, private /tmp and /dev, syslog catcher);
#   PHONE adds the veth pair to a "phone" namespace. REAL names outside
#   programs (base names) the sandbox leaves real, for contract tests. Tests without SANDBOX
#   are unit tests: they touch no mailbox, no fixed path and no port; each
#   run's ::testing::TempDir() is a folder of its own.
#   TSAN marks a test of threads, also run in the ThreadSanitizer build.
function(qv_add_gtest name)
  cmake_parse_arguments(T "SANDBOX;PHONE;TSAN;NO_MAIN" "TIMEOUT" "SOURCES;LIBS;ARGS;REAL" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
  endif()
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  if(TARGET qv_gtest_pch)
    target_precompile_headers(${name} REUSE_FROM qv_gtest_pch)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_SANDBOX AND NOT T_PHONE)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:qv_private_tmp>)
  endif()
  qv_unit_test_wanted(wanted)
  if(T_SANDBOX OR T_PHONE)
    set(opts --build ${CMAKE_BINARY_DIR})
    if(T_PHONE)
      list(APPEND opts --phone)
    endif()
    foreach(program ${T_REAL})
      list(APPEND opts --real ${program})
    endforeach()
    add_test(NAME ${name} COMMAND ${QV_SANDBOX} ${opts} -- $<TARGET_FILE:${name}> ${T_ARGS})
    set_tests_properties(${name} PROPERTIES LABELS "sandbox" TIMEOUT ${T_TIMEOUT})
  elseif(wanted)
    add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
    set_tests_properties(${name} PROPERTIES LABELS "unit" TIMEOUT ${T_TIMEOUT})
    add_dependencies(qv_unit_tests ${name})
    set_target_properties(${name} PROPERTIES QV_UNIT ON)
  else()
    # Left out of this unit-only build: neither built nor labelled unit.
    add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
    set_tests_properties(${name} PROPERTIES LABELS "unbuilt")
  endif()
  if(T_TSAN AND TEST ${name})
    set_property(TEST ${name} APPEND PROPERTY LABELS tsan)
    add_dependencies(qv_tsan_tests ${name})
  endif()
endfunction()

# qv_add_test_objects(<name> SOURCES ... [LIBS ...])
#   A fixture that several tests of a folder compile in: compiled once, as
#   an object library, whose objects a test links when it names <name> in
#   its LIBS (as if the sources were its own). LIBS give what the fixture
#   includes.
function(qv_add_test_objects name)
  cmake_parse_arguments(O "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${O_SOURCES})
  target_link_libraries(${name} PUBLIC ${O_LIBS} GTest::gtest GTest::gmock)
  # Compiled as the tests are, for a position-independent executable.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${name} PRIVATE -fPIE)
  if(TARGET qv_gtest_pch)
    target_precompile_headers(${name} REUSE_FROM qv_gtest_pch)
  endif()
endfunction()

# qv_add_fuzz(<name> SOURCES ... [LIBS ...] CORPUS <dir>)
#   Builds <name>_replay, which runs every file of the corpus once, as a unit
#   test. With QV_FUZZ=ON and clang it builds the libFuzzer target <name>
#   instead, and the test <name>_replay runs that with -runs=0, which also
#   runs every file of the corpus once and stops: the same code compiled a
#   second time for a replay would check nothing more. <name>_run then fuzzes
#   a copy of the corpus for a few seconds. Folders that set more on the
#   targets check which exist (if(TARGET ...)).
#   Every replay links the one object of the replay driver.
add_library(qv_replay_main OBJECT ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
function(qv_add_fuzz name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 5)
  endif()
  qv_unit_test_wanted(wanted)
  if(QV_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name} ${F_SOURCES} $<TARGET_OBJECTS:qv_private_tmp>)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS} -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES QV_UNIT ON)
    add_test(NAME ${name}_replay COMMAND ${name} -runs=0 ${F_CORPUS})
    if(wanted)
      add_dependencies(qv_unit_tests ${name})
    endif()
    # Fuzz a copy of the corpus so the committed seeds stay as they are.
    # One input may take 60 s: beside the sandbox tests a 7 KiB write to a
    # memory folder once stalled for 10 s; a real hang still ends the run.
    add_test(NAME ${name}_run
             COMMAND sh -c "rm -rf \"$0.corpus\" && cp -r \"$1\" \"$0.corpus\" && \"$0\" -max_total_time=$2 -timeout=60 -rss_limit_mb=1024 -print_final_stats=1 \"$0.corpus\""
                     $<TARGET_FILE:${name}> ${F_CORPUS} ${F_SECONDS})
    set_tests_properties(${name}_run PROPERTIES LABELS "fuzz" TIMEOUT 300)
    add_dependencies(qv_fuzz_targets ${name})
    # One line per target for the long runs of `camera fuzz`.
    set_property(GLOBAL APPEND PROPERTY QV_FUZZ_MANIFEST "${name}\t$<TARGET_FILE:${name}>\t${F_CORPUS}")
  else()
    add_executable(${name}_replay ${F_SOURCES} $<TARGET_OBJECTS:qv_replay_main> $<TARGET_OBJECTS:qv_private_tmp>)
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
    set_target_properties(${name}_replay PROPERTIES QV_UNIT ON)
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${F_CORPUS})
    if(wanted)
      add_dependencies(qv_unit_tests ${name}_replay)
    endif()
  endif()
  if(wanted)
    set_tests_properties(${name}_replay PROPERTIES LABELS "unit;fuzz" TIMEOUT 120)
  else()
    set_tests_properties(${name}_replay PROPERTIES LABELS "unbuilt")
  endif()
endfunction()

# qv_add_beside_unit_tests()
#   Adds the target qv_beside_unit_tests: every program, library and test
#   of the build except the unit tests and fuzz replays. ./camera test builds
#   it in the main tree and leaves the unit tests to the sanitizer tree,
#   which builds and runs every one of them: compiled twice they would
#   check nothing more. Called once, after all folders are added.
function(qv_add_beside_unit_tests)
  set(wanted)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(unit ${target} QV_UNIT)
      get_target_property(aside ${target} EXCLUDE_FROM_ALL)
      if(type MATCHES "EXECUTABLE|LIBRARY" AND NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT unit AND NOT aside)
        list(APPEND wanted ${target})
      endif()
    endforeach()
  endwhile()
  add_custom_target(qv_beside_unit_tests)
  add_dependencies(qv_beside_unit_tests ${wanted})
endfunction()

# qv_write_fuzz_manifest()
#   Writes fuzz_targets.txt into the build folder: name, program and corpus of
#   every libFuzzer target, tab-separated, one a line. Called once, after all
#   folders are added.
function(qv_write_fuzz_manifest)
  get_property(lines GLOBAL PROPERTY QV_FUZZ_MANIFEST)
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${content}\n")
endfunction()

# qv_add_program(<name> SOURCES ... [LIBS ...])
#   A program of the system: links the whole common messaging library and
#   exports its symbols, so the camera control library loaded into it binds
#   to the program's copy of the library and its debug globals.
function(qv_add_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE qvCommonWhole ${P_LIBS} Threads::Threads)
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
endfunction()

# qv_add_subfolders(<folder>...)
#   Adds each named sub-folder of the current folder that has a
#   CMakeLists.txt, so that a folder's tests or fuzz targets join the build
#   once they exist.
function(qv_add_subfolders)
  foreach(sub IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/CMakeLists.txt)
      add_subdirectory(${sub})
    endif()
  endforeach()
endfunction()
