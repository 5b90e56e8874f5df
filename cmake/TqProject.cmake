# Shared compile settings and the helpers every source folder uses.

# Bit-exact float arithmetic: never contract a*b+c into a fused multiply-add
# behind our back; code that wants one calls std::fma.
add_compile_options(-ffp-contract=off)

set(TQ_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(TQ_WERROR)
  list(APPEND TQ_WARNINGS -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # g++ 12 reports false out-of-bounds accesses inside the standard
    # library's string code at -O2, depending on what got inlined - which
    # changes with the unity batches and the precompiled header. They stay
    # visible as warnings; ASan checks the real accesses.
    list(APPEND TQ_WARNINGS -Wno-error=array-bounds -Wno-error=stringop-overflow
                            -Wno-error=stringop-overread -Wno-error=restrict)
  endif()
endif()

if(TQ_SANITIZE STREQUAL "address")
  # Fake stacks hide frames from the conservative stack scan; keep them off.
  # Four UBSan checks are left out, where ASan or the machine already
  # reports the fault, for a cheaper instrumented compile (cmake/README.md):
  # object-size (ASan's red zones around every heap, stack and global object
  # check those accesses at run time), pointer-overflow (an address that
  # wrapped round lands outside the object, where ASan reports the access
  # through it), null (a null dereference faults) and alignment (x86 and the ARM64 targets load
  # unaligned words; the checks cost about a third of an instrumented
  # library compile). The checks that have found faults here stay: signed
  # overflow, shifts, bounds, float casts, vptr (casts to the wrong class)
  # and the rest.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=object-size,pointer-overflow,null,alignment
                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Programs at a fixed address: a position-independent instrumented program
  # has its loader apply some 700,000 relocations at every start (each
  # instrumented global's red-zone record points into the image), a third
  # of the 40 ms such a test program takes to start and end, and the suite
  # starts one for every test and more for the players they run.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  # -Og: like -O1 it keeps the checked accesses that -O2 would fold away; it
  # compiles in about nine tenths of -O1's time and the suite runs about as
  # fast (measured on the whole tree: build 1,445 against 1,635 core-seconds,
  # tests 1,059 against 1,018), which shortens a two-core CI run.
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-Og>)
  # UBSAN_OPTIONS (stack traces) comes from the caller's environment
  # (.ci/run sets it); -fno-sanitize-recover stops a test on a finding either way.
  # intercept_tls_get_addr=0: this toolchain's leak checker records the
  # dynamic TLS blocks of dlopened libraries through __tls_get_addr, and
  # with this glibc it misreads a block that sits inside one of its own heap
  # chunks as one glibc allocated, taking a size from the bytes before it;
  # its tracer then faults scanning that range at exit and the run fails
  # ("LeakSanitizer has encountered a fatal error"), depending only on
  # where the heap put the block. Those blocks are heap chunks reachable
  # from the thread's TLS vector, so the check still sees what they hold.
  # The leak checker's suppressions (cmake/lsan.supp says which and why)
  # need LSAN_OPTIONS: the address sanitizer's own parser refuses a file of
  # leak lines.
  set(TQ_TEST_ENV "ASAN_OPTIONS=detect_stack_use_after_return=0:detect_leaks=1:intercept_tls_get_addr=0"
                  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
elseif(TQ_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # -O1, the level the thread sanitizer is made for: every access that
  # reaches memory keeps its race check as at -O2 (which only folds more of
  # them into registers), and the instrumented libraries compile in about
  # two thirds of -O2's CPU (nine library batches, two alternated rounds:
  # 31.3 and 28.8 s against 20.2 and 20.2 s of user time). The race tests do
  # little work of their own, so the slower code costs their run next to
  # nothing.
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-O1>)
  set(TQ_TEST_ENV "TSAN_OPTIONS=halt_on_error=1:suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp")
elseif(NOT TQ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TQ_SANITIZE must be '', 'address' or 'thread'")
endif()
# The tests' environment as the properties every gtest_discover_tests call
# passes (PROPERTIES ${TQ_TEST_PROPERTIES}). That function writes a
# list-valued property out as separate arguments, so an ENVIRONMENT of two
# items would lose its second: the first item is the ENVIRONMENT and a
# second becomes the ENVIRONMENT_MODIFICATION that sets it (at most two).
set(TQ_TEST_PROPERTIES "")
list(LENGTH TQ_TEST_ENV tq_env_items)
if(tq_env_items GREATER 2)
  message(FATAL_ERROR "TQ_TEST_ENV holds at most two items")
endif()
if(tq_env_items GREATER 0)
  list(GET TQ_TEST_ENV 0 tq_env_first)
  list(APPEND TQ_TEST_PROPERTIES ENVIRONMENT "${tq_env_first}")
endif()
if(tq_env_items EQUAL 2)
  list(GET TQ_TEST_ENV 1 tq_env_second)
  string(FIND "${tq_env_second}" "=" tq_env_equals)
  string(SUBSTRING "${tq_env_second}" 0 ${tq_env_equals} tq_env_name)
  math(EXPR tq_env_equals "${tq_env_equals} + 1")
  string(SUBSTRING "${tq_env_second}" ${tq_env_equals} -1 tq_env_value)
  list(APPEND TQ_TEST_PROPERTIES ENVIRONMENT_MODIFICATION "${tq_env_name}=set:${tq_env_value}")
endif()

# Every target made after this point (libraries, test programs, the app,
# benchmarks, tools) is built in unity batches when TQ_UNITY_BUILD is on.
# File-local helpers (anonymous namespaces, statics, macros) therefore need
# names that are unique across the .cpp files of one folder.
set(CMAKE_UNITY_BUILD ${TQ_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${TQ_UNITY_BATCH_SIZE})

# RelWithDebInfo (the default and CI build) carries line tables with inlined
# frames (-g1): enough for sanitizer reports, crash backtraces and profiles,
# and about a third less compile time than full debug information, whose
# variable locations are mostly gone at -O2 anyway. Debug builds keep it all.
if(NOT TQ_FULL_DEBUG_INFO)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

if(TQ_USE_MOLD)
  find_program(TQ_MOLD mold)
  if(TQ_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

# Test programs are mostly GoogleTest macro expansions whose code generation,
# not parsing, is most of a cold build; they do little work themselves (the
# libraries they drive keep the build's own level). So they are compiled at a
# lower level: -Og in optimized builds, the thread sanitizer's included
# (about 40 % less compile time, loops still register-allocated; every
# access keeps its race check), -O0 in the ASan + UBSan build (less than
# half the compile time of instrumented library code, and every access is
# checked).
#
# In the sanitizer build, test code also leaves out UBSan's vptr check: it
# instruments every virtual call and member access of a polymorphic class,
# while ASan reports the dangling objects a vptr check would meet in test
# code. Library code (what the tests drive) keeps it.
# Test code also leaves out ASan's use-after-scope poisoning: it brackets
# every scoped local with poison and unpoison stores, and GoogleTest's
# assertion macros make a scoped temporary of nearly every line, so it is
# about an eighth of an instrumented test compile (ten test batches, four
# paired rounds on two cores: 47.0-48.6 s against 41.4-42.8 s of CPU). Heap,
# global and stack-buffer checks stay; library units keep the scope check,
# though an inline library function a test program links may be the copy a
# test unit emitted, without it.
set(TQ_TEST_SANITIZE_TRIM)
if(TQ_SANITIZE STREQUAL "address")
  set(TQ_TEST_SANITIZE_TRIM -fno-sanitize=vptr -fno-sanitize-address-use-after-scope)
endif()
set(TQ_TEST_OPTIONS ${TQ_WARNINGS} ${TQ_TEST_SANITIZE_TRIM})
# The level library code gets in each build, for test files that keep it
# (tq_library's TEST_OPTIMIZED): placed after the test level, it wins.
if(TQ_SANITIZE STREQUAL "address")
  set(TQ_BUILD_LEVEL "$<$<CONFIG:RelWithDebInfo>:-Og>$<$<CONFIG:Release>:-O3>")
elseif(TQ_SANITIZE STREQUAL "thread")
  set(TQ_BUILD_LEVEL "$<$<CONFIG:RelWithDebInfo>:-O1>$<$<CONFIG:Release>:-O3>")
else()
  set(TQ_BUILD_LEVEL "$<$<CONFIG:RelWithDebInfo>:-O2>$<$<CONFIG:Release>:-O3>")
endif()
if(TQ_SANITIZE STREQUAL "address")
  list(APPEND TQ_TEST_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
else()
  list(APPEND TQ_TEST_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
endif()

# Precompiled libraries that only tests run (the test movies) compile in the
# sanitizer build as the test programs do: their bodies drive the libraries,
# which keep every check. Elsewhere they keep the build's level.
set(TQ_FIXTURE_OPTIONS)
if(TQ_SANITIZE STREQUAL "address")
  set(TQ_FIXTURE_OPTIONS ${TQ_TEST_SANITIZE_TRIM} $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
endif()

# The test programs share one precompiled GoogleTest/GoogleMock header, built
# once by this target; they are compiled with the same flags so it fits.
function(tq_test_pch)
  set(src ${PROJECT_BINARY_DIR}/tq_test_pch.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// Carrier of the test programs' precompiled header.\n")
  add_library(tq_test_pch OBJECT ${src})
  target_compile_options(tq_test_pch PRIVATE ${TQ_TEST_OPTIONS})
  target_link_libraries(tq_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(tq_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# The libraries share one precompiled header of the standard headers most of
# them include (a unity batch spent about a fifth of its compile parsing
# them), built once by this target with the libraries' flags. A library
# whose own flags do not fit it (fixtures at another level, package
# defines) is compiled from the header's text instead, as if it had none;
# the header holds standard headers only, so a batch means the same either
# way.
# GCC only: it compiles a batch whose flags do not fit from the header's text
# (and says so), where clang would refuse the header outright (the fuzz
# build is clang's, with flags of its own).
function(tq_lib_pch)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  # A library with C sources reuses the C header too (a small one).
  set(src ${PROJECT_BINARY_DIR}/tq_lib_pch.cpp)
  set(c_src ${PROJECT_BINARY_DIR}/tq_lib_pch_c.c)
  file(CONFIGURE OUTPUT ${src} CONTENT "// Carrier of the libraries' precompiled header.\n")
  file(CONFIGURE OUTPUT ${c_src} CONTENT "/* Carrier of the C sources' precompiled header. */\n")
  add_library(tq_lib_pch OBJECT ${src} ${c_src})
  target_compile_options(tq_lib_pch PRIVATE ${TQ_WARNINGS})
  target_link_libraries(tq_lib_pch PRIVATE Threads::Threads)
  target_precompile_headers(tq_lib_pch PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:<algorithm$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<array$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<atomic$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<chrono$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<cmath$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<cstddef$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<cstdint$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<cstdio$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<cstdlib$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<cstring$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<functional$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<limits$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<map$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<memory$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<mutex$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<new$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<optional$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<string$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<string_view$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<utility$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<vector$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:C>:<stdint.h$<ANGLE-R>>)
endfunction()

# Test programs declared outside tq_library (the app's driver tests, the API
# libraries' and the tools' tests) get the shared GoogleTest/GoogleMock header
# too: without it each of their translation units parses GoogleTest's headers
# itself, about a second of CPU a unit, some forty units a build. Only a
# program compiled with exactly the header's flags (its folder's and
# TQ_TEST_OPTIONS) and no header of its own takes it.
# Called once at the end of the top-level CMakeLists.txt, when every target
# is known.
function(tq_share_test_pch dir)
  get_target_property(pch_options tq_test_pch COMPILE_OPTIONS)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    get_target_property(libs ${target} LINK_LIBRARIES)
    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(disabled ${target} DISABLE_PRECOMPILE_HEADERS)
    if(NOT "GTest::gtest_main" IN_LIST libs OR NOT "${options}" STREQUAL "${pch_options}"
       OR own OR reused OR disabled)
      continue()
    endif()
    # The header holds GoogleMock's declarations as well.
    target_link_libraries(${target} PRIVATE GTest::gmock)
    target_precompile_headers(${target} REUSE_FROM tq_test_pch)
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tq_share_test_pch(${sub})
  endforeach()
endfunction()

# Sources from outside the project (for example the LZMA SDK sources a Debian
# package ships) were never written to share a translation unit with their
# neighbours: keep them out of the unity batches, whichever target compiles
# them. Called once at the end of the top-level CMakeLists.txt, when every
# target and source is known.
function(tq_unity_own_sources_only dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(srcs ${target} SOURCES)
    get_target_property(target_dir ${target} SOURCE_DIR)
    foreach(src IN LISTS srcs)
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${target_dir} NORMALIZE OUTPUT_VARIABLE abs)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${abs}" NORMALIZE ours)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${abs}" NORMALIZE generated)
      if(NOT ours AND NOT generated)
        set_source_files_properties(${abs} TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tq_unity_own_sources_only(${sub})
  endforeach()
endfunction()

# tq_test_group(<program> FOLDERS <folder>...)
#
# The tests of the folders named (paths below src/) are built into one
# GoogleTest program instead of one per folder: their files share unity
# batches across folder lines, so the headers and GoogleTest code common to
# small test folders are compiled once per batch rather than once per folder
# (cmake/README.md has the figures). ctest still runs each test in a process
# of its own, under the same name, environment and working directory as
# before: every folder discovers its own tests in the program, told apart by
# test suite name. So the folders of one group need test suite names unique
# across the group (checked here), file-local names unique across the group
# (as within a folder), no typed tests, and no settings of a folder's own
# test program (compile definitions, include folders, extra libraries, a
# main() of its own, TEST_OPTIMIZED files, a look at its own path): such
# folders keep their own program (a setting made on <lib>_test fails, as
# that target no longer exists). Called before the folders are added.
function(tq_test_group program)
  cmake_parse_arguments(ARG "" "" "FOLDERS" ${ARGN})
  add_executable(${program})
  target_link_libraries(${program} PRIVATE GTest::gtest_main GTest::gmock)
  target_compile_options(${program} PRIVATE ${TQ_TEST_OPTIONS})
  target_precompile_headers(${program} REUSE_FROM tq_test_pch)
  # A folder's files stay together in one batch, in their order, so its tests
  # are registered (and listed by ctest) in the order its own program had.
  set_target_properties(${program} PROPERTIES UNITY_BUILD_MODE GROUP)
  set_property(GLOBAL PROPERTY TQ_TEST_GROUP_BATCH_${program} 0)
  set_property(GLOBAL PROPERTY TQ_TEST_GROUP_FILLED_${program} 0)
  foreach(folder IN LISTS ARG_FOLDERS)
    set_property(GLOBAL PROPERTY TQ_TEST_GROUP_OF_${folder} ${program})
  endforeach()
endfunction()

# tq_test_group_batch(<program> <test files...>): puts the current folder's
# test files into the group's current unity batch, or a new one when they do
# not fit in TQ_UNITY_BATCH_SIZE files; a folder is never split.
function(tq_test_group_batch program)
  list(LENGTH ARGN count)
  if(count GREATER TQ_UNITY_BATCH_SIZE)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: more test files than a unity batch holds; "
                        "keep the folder out of the test group ${program}")
  endif()
  get_property(batch GLOBAL PROPERTY TQ_TEST_GROUP_BATCH_${program})
  get_property(filled GLOBAL PROPERTY TQ_TEST_GROUP_FILLED_${program})
  math(EXPR filled "${filled} + ${count}")
  if(filled GREATER TQ_UNITY_BATCH_SIZE)
    math(EXPR batch "${batch} + 1")
    set(filled ${count})
  endif()
  set_property(GLOBAL PROPERTY TQ_TEST_GROUP_BATCH_${program} ${batch})
  set_property(GLOBAL PROPERTY TQ_TEST_GROUP_FILLED_${program} ${filled})
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${program} PROPERTIES UNITY_GROUP batch_${batch})
endfunction()

# tq_test_suites_filter(<out> <program> <test files...>): the GoogleTest
# filter that selects, in a group's program, the tests of these files (of
# the current folder): their suites, plain and instantiated ("Suite.*",
# "Prefix/Suite.*"). Fails when another folder of the group already uses
# one of the suite names.
function(tq_test_suites_filter out program)
  set(patterns)
  foreach(test IN LISTS ARGN)
    file(READ ${test} text)
    if(text MATCHES "TYPED_TEST")
      message(FATAL_ERROR "${test}: typed tests are not told apart by suite name; "
                          "keep its folder out of the test group ${program}")
    endif()
    string(REGEX MATCHALL "(^|[^A-Za-z0-9_])TEST(_F|_P)?\\([ \t\r\n]*[A-Za-z_][A-Za-z0-9_]*" hits "${text}")
    foreach(hit IN LISTS hits)
      string(REGEX REPLACE "^.*\\([ \t\r\n]*" "" suite "${hit}")
      get_property(owner GLOBAL PROPERTY TQ_TEST_SUITE_OF_${program}_${suite})
      if(owner AND NOT owner STREQUAL CMAKE_CURRENT_SOURCE_DIR)
        message(FATAL_ERROR "${test}: test suite ${suite} is also used in ${owner}; "
                            "suite names must be unique across the test group ${program}")
      endif()
      set_property(GLOBAL PROPERTY TQ_TEST_SUITE_OF_${program}_${suite} ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND patterns "${suite}.*" "*/${suite}.*")
    endforeach()
  endforeach()
  if(NOT patterns)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: no test suite found for the test group ${program}")
  endif()
  list(REMOVE_DUPLICATES patterns)
  list(JOIN patterns ":" filter)
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()

# tq_library(DEPS <libs...> [PUBLIC_LIBS <system libs...>] [TEST_LIBS <libs...>]
#            [TEST_OPTIMIZED <test files...>])
#
# Declares the static library of the current source folder. Its name comes
# from the folder path below src/ ("platform/sync" -> tq_platform_sync); every
# *.cpp except *_test.cpp goes into it. All *_test.cpp of the folder form one
# GoogleTest executable registered with ctest (or join the program of the
# folder's test group, see tq_test_group). TEST_OPTIMIZED names the test
# files whose own loops do real work (conformance files, pixel-by-pixel
# comparisons with a peer): they keep the build's optimization level.
function(tq_library)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC_LIBS;TEST_LIBS;TEST_OPTIMIZED" ${ARGN})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "tq_${rel}")
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${TQ_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_PUBLIC_LIBS} Threads::Threads)
    if(TARGET tq_lib_pch)
      target_precompile_headers(${name} REUSE_FROM tq_lib_pch)
      # A library whose flags do not fit the header still builds (from the
      # header's text, with the compiler's warning saying why).
      target_compile_options(${name} PRIVATE -Wno-error=invalid-pch)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PUBLIC_LIBS} Threads::Threads)
  endif()
  get_property(group GLOBAL PROPERTY TQ_TEST_GROUP_OF_${rel})
  if(tests AND group)
    # The folder's tests join its group's program (tq_test_group) and are
    # discovered there by their suites, under the folder's own prefix.
    target_sources(${group} PRIVATE ${tests})
    tq_test_group_batch(${group} ${tests})
    target_link_libraries(${group} PRIVATE ${name} ${ARG_TEST_LIBS})
    if(ARG_TEST_OPTIMIZED)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: test files at the build's level compile "
                          "on their own; keep the folder out of the test group ${group}")
    endif()
    tq_test_suites_filter(filter ${group} ${tests})
    gtest_discover_tests(${group} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${rel}/"
                         TEST_FILTER "${filter}" TEST_LIST ${name}_test_TESTS
                         PROPERTIES ${TQ_TEST_PROPERTIES}
                         DISCOVERY_TIMEOUT 60)
  elseif(tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${ARG_TEST_LIBS} GTest::gtest_main GTest::gmock)
    target_compile_options(${name}_test PRIVATE ${TQ_TEST_OPTIONS})
    target_precompile_headers(${name}_test REUSE_FROM tq_test_pch)
    if(ARG_TEST_OPTIMIZED)
      # Only the files named keep the build's level (the rest of the folder's
      # tests stay cheap to compile). The shared precompiled header does not
      # fit their flags, so they parse their own; with options of their own
      # they compile outside the unity batches.
      set_source_files_properties(${ARG_TEST_OPTIMIZED} PROPERTIES
                                  COMPILE_OPTIONS "${TQ_BUILD_LEVEL}" SKIP_PRECOMPILE_HEADERS ON)
    endif()
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST TEST_PREFIX "${rel}/"
                         PROPERTIES ${TQ_TEST_PROPERTIES}
                         DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# tq_precompiled_library(NAME <lib> [TARGET <target>] MANIFEST <dir>/library.decl
#                        [NO_PENDING] [SHARDS <n>] [BODY_BATCH <n>] [THUNK_FOLDERS <folder>...]
#                        [BODIES <src>...] [PCH <header>...] [DEPS <libs>...]
#                        [DEPENDS_ON <precompiled library target>...])
#
# Runs declgen at build time and builds the library's generated code together
# with its hand-written bodies. Generated definitions come in a fixed number
# of shards (default 4) whatever the library's size, thunks in one file per
# native folder; generated files compile with line tables only (-g1, in the
# builds with debug information); every
# file with -fwrapv, so int arithmetic wraps as in script; bodies with
# -Werror=missing-declarations, so a body nobody declared fails; the support
# headers (vm/exec/pc/frame.h), PCH and the library's handle header form
# its precompiled header.
# declgen writes an output only when it changes and Ninja restats custom
# commands, so an unchanged declaration rebuilds nothing. NO_PENDING makes any
# @pending stub a build error, for libraries that must be complete.
# TEST_FIXTURE marks a library only tests run: the sanitizer build compiles
# it at the test programs' level (TQ_FIXTURE_OPTIONS).
#
# DEPENDS_ON names the precompiled libraries of the manifest's `depends` (targets
# of this function, defined earlier): the tool reads their declarations and
# those of the libraries they depend on, so their classes get their own
# handle types, and any change of those declarations regenerates this
# library. They are linked like DEPS.
#
# The caller's directory must enable ASM (the block is an .incbin).
# TARGET names the library target (default: NAME, the manifest's library
# name, which also names the generated files).
function(tq_precompiled_library)
  cmake_parse_arguments(ARG "NO_PENDING;TEST_FIXTURE" "NAME;TARGET;MANIFEST;SHARDS;BODY_BATCH"
                        "THUNK_FOLDERS;BODIES;PCH;DEPS;DEPENDS_ON" ${ARGN})
  if(NOT ARG_TARGET)
    set(ARG_TARGET ${ARG_NAME})
  endif()
  get_property(langs GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "ASM" IN_LIST langs)
    message(FATAL_ERROR "tq_precompiled_library(${ARG_NAME}): enable_language(ASM) first")
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 4)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_gen)
  get_filename_component(decl_dir ${ARG_MANIFEST} DIRECTORY)
  file(GLOB_RECURSE decls CONFIGURE_DEPENDS ${decl_dir}/*.decl)
  # A folder below with a manifest of its own holds another library (test
  # data): its files are not this one's, and a body header declared for
  # them would never be written, leaving the tool's step out of date at
  # every build.
  file(GLOB_RECURSE nested_manifests CONFIGURE_DEPENDS ${decl_dir}/*/library.decl)
  foreach(nested IN LISTS nested_manifests)
    get_filename_component(nested_dir ${nested} DIRECTORY)
    set(kept)
    foreach(decl IN LISTS decls)
      string(FIND "${decl}" "${nested_dir}/" at)
      if(NOT at EQUAL 0)
        list(APPEND kept ${decl})
      endif()
    endforeach()
    set(decls ${kept})
  endforeach()
  set(generated ${out}/${ARG_NAME}_record.cpp ${out}/${ARG_NAME}_functions.cpp
                ${out}/${ARG_NAME}_literals.cpp)
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(k RANGE ${last})
    list(APPEND generated ${out}/${ARG_NAME}_gen_${k}.cpp)
  endforeach()
  foreach(folder IN LISTS ARG_THUNK_FOLDERS)
    list(APPEND generated ${out}/${folder}_thunks.cpp)
  endforeach()
  set(block_asm ${out}/${ARG_NAME}_block.S)
  # Batches of body files: consecutive files of one folder (relative to the
  # declarations), sorted by name. A file outside the declarations' folder
  # or alone in its batch compiles by itself.
  if(NOT DEFINED ARG_BODY_BATCH)
    set(ARG_BODY_BATCH 8)
  endif()
  set(batch_args)
  set(batch_sources)
  set(batched_bodies)
  if(ARG_BODY_BATCH GREATER 1)
    set(rels)
    foreach(body IN LISTS ARG_BODIES)
      get_filename_component(abs ${body} ABSOLUTE)
      file(RELATIVE_PATH rel ${decl_dir} ${abs})
      if(NOT rel MATCHES "^\\.\\./" AND NOT rel MATCHES "[,;]")
        list(APPEND rels ${rel})
      endif()
    endforeach()
    list(SORT rels)
    list(APPEND rels "<end>")
    set(k 0)
    set(batch)
    set(batch_dir)
    foreach(rel IN LISTS rels)
      get_filename_component(rel_dir "${rel}" DIRECTORY)
      list(LENGTH batch n)
      if(n GREATER 0 AND (n EQUAL ARG_BODY_BATCH OR NOT rel_dir STREQUAL batch_dir OR rel STREQUAL "<end>"))
        if(n GREATER 1)
          string(REPLACE ";" "," joined "${batch}")
          list(APPEND batch_args --batch ${ARG_NAME}_batch_${k}=${joined})
          list(APPEND batch_sources ${out}/bodies/${ARG_NAME}_batch_${k}.cpp)
          foreach(b IN LISTS batch)
            list(APPEND batched_bodies ${decl_dir}/${b})
          endforeach()
          math(EXPR k "${k} + 1")
        endif()
        set(batch)
      endif()
      list(APPEND batch ${rel})
      set(batch_dir "${rel_dir}")
    endforeach()
  endif()
  # Each declaration file's body header, declared so that a change to it
  # (a closure's method number, a prototype) rebuilds the bodies in the same
  # build rather than the next one.
  set(body_headers)
  foreach(decl IN LISTS decls)
    get_filename_component(stem ${decl} NAME_WE)
    if(NOT stem STREQUAL "library")
      list(APPEND body_headers ${out}/bodies/${stem}.bodies.h)
    endif()
  endforeach()
  # Every library reached through DEPENDS_ON, each once: its manifest for
  # the tool, its declaration files for the build graph.
  set(closure)
  foreach(dep IN LISTS ARG_DEPENDS_ON)
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "tq_precompiled_library(${ARG_NAME}): DEPENDS_ON ${dep} is no target yet; "
                          "define that library first")
    endif()
    get_target_property(dep_closure ${dep} TQ_PC_CLOSURE)
    if(NOT dep_closure)
      message(FATAL_ERROR "tq_precompiled_library(${ARG_NAME}): ${dep} is no precompiled library")
    endif()
    list(APPEND closure ${dep_closure})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set(dep_flags)
  set(dep_decls)
  # What the library's precompiled header takes of its dependencies: every
  # one's handles, and the builtin library's class headers besides (bodies
  # of every library use them).
  set(dep_pch)
  foreach(dep IN LISTS closure)
    get_target_property(dep_manifest ${dep} TQ_PC_MANIFEST)
    get_target_property(decls_of_dep ${dep} TQ_PC_DECLS)
    get_target_property(dep_name ${dep} TQ_PC_NAME)
    get_target_property(dep_out ${dep} TQ_PC_OUT)
    list(APPEND dep_flags --depends-on ${dep_manifest})
    list(APPEND dep_decls ${decls_of_dep})
    list(APPEND dep_pch ${dep_out}/${dep_name}_handles.h)
    if(dep_name STREQUAL "builtin")
      list(APPEND dep_pch ${dep_out}/${dep_name}_classes.h)
    endif()
  endforeach()
  set(pending_flag)
  if(ARG_NO_PENDING)
    set(pending_flag --no-pending)
  endif()
  # The class and body headers are products of the tool too: declared, they
  # make Ninja run the tool before any object that includes one and rebuild
  # that object when the tool rewrote it (undeclared, an object could keep a
  # stale header's link indexes). Their names come from the declarations, so
  # the list is what the last run left; the glob is checked at every build,
  # and a new header joins the graph on the next one (nothing includes it
  # yet without being recompiled anyway).
  file(GLOB_RECURSE generated_headers CONFIGURE_DEPENDS ${out}/include/*.h ${out}/bodies/*.h)
  # The body headers are known from the declarations even before the first run.
  list(APPEND generated_headers ${body_headers})
  list(REMOVE_DUPLICATES generated_headers)
  add_custom_command(
    OUTPUT ${generated} ${block_asm} ${batch_sources}
    BYPRODUCTS ${out}/${ARG_NAME}.abc ${out}/${ARG_NAME}.digest ${out}/${ARG_NAME}_handles.h
               ${out}/${ARG_NAME}_imports.h
               ${out}/${ARG_NAME}_bodies.h ${out}/${ARG_NAME}_classes.h ${out}/${ARG_NAME}.decl.json
               ${generated_headers}
    COMMAND declgen --manifest ${ARG_MANIFEST} --out ${out} --shards ${ARG_SHARDS} ${pending_flag}
            ${dep_flags} ${batch_args}
    DEPENDS declgen ${decls} ${dep_decls} ${ARG_BODIES}
    COMMENT "declgen ${ARG_NAME}"
    VERBATIM)
  # The block's digest is in the .S text, so the object follows the block;
  # the assembler finds the .incbin beside it.
  set_source_files_properties(${block_asm} PROPERTIES LANGUAGE ASM
                              COMPILE_OPTIONS "-Wa,-I${out}"
                              OBJECT_DEPENDS ${out}/${ARG_NAME}.abc)
  # Line tables only, in the builds that carry debug information at all: a
  # build without any (Release) compiles the library's precompiled header
  # without it, and a source asking for some would no longer fit that header.
  set_source_files_properties(${generated} PROPERTIES COMPILE_OPTIONS
                              "$<$<CONFIG:Debug,RelWithDebInfo>:-g1>")
  # Shards hold thousands of small invokers (unpack, one call, pack): -O1
  # compiles them in about two thirds of -O2's time, into smaller code.
  set(shard_sources)
  foreach(k RANGE ${last})
    list(APPEND shard_sources ${out}/${ARG_NAME}_gen_${k}.cpp)
  endforeach()
  set(fixture_options)
  if(ARG_TEST_FIXTURE)
    set(fixture_options ${TQ_FIXTURE_OPTIONS})
  endif()
  if(NOT fixture_options)
    set_property(SOURCE ${shard_sources} APPEND PROPERTY COMPILE_OPTIONS
                 "$<$<NOT:$<CONFIG:Debug>>:-O1>")
  endif()
  # The function table is a list of addresses: it parses no support header.
  set_source_files_properties(${out}/${ARG_NAME}_functions.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  set_source_files_properties(${ARG_BODIES} ${batch_sources} PROPERTIES COMPILE_OPTIONS
                              "-Werror=missing-declarations")
  # A batched body file compiles through its batch (listed, for editors).
  set(loose_bodies)
  foreach(body IN LISTS ARG_BODIES)
    get_filename_component(abs ${body} ABSOLUTE)
    if(abs IN_LIST batched_bodies)
      set_source_files_properties(${body} PROPERTIES HEADER_FILE_ONLY TRUE)
    else()
      list(APPEND loose_bodies ${body})
    endif()
  endforeach()
  # Each body file compiled alone checks its "…"_s/"…"_n literals against
  # what the tool read in it (its body header lists them under this macro);
  # a batch checks them against what was read in its files.
  foreach(body IN LISTS loose_bodies)
    get_filename_component(body_stem ${body} NAME_WE)
    string(MAKE_C_IDENTIFIER "${body_stem}" body_id)
    set_property(SOURCE ${body} APPEND PROPERTY COMPILE_DEFINITIONS TQ_PC_BODY_${body_id})
  endforeach()
  add_library(${ARG_TARGET} STATIC ${generated} ${block_asm} ${ARG_BODIES} ${batch_sources})
  target_include_directories(${ARG_TARGET} PUBLIC ${out} ${out}/include ${out}/bodies
                             ${PROJECT_SOURCE_DIR}/src)
  # Native class and @layout headers (<file>.native.h) sit beside their
  # declarations.
  target_include_directories(${ARG_TARGET} PRIVATE ${decl_dir})
  target_compile_options(${ARG_TARGET} PRIVATE ${TQ_WARNINGS}
                         $<$<COMPILE_LANGUAGE:CXX>:-fwrapv> ${fixture_options})
  # What every body, shard and thunk file parses first: the authoring API
  # (the frame), the dependencies' handles (and the builtin library's class
  # headers), the library's own handles and its dependencies' package
  # functions (<lib>_imports.h).
  target_precompile_headers(${ARG_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/src/vm/exec/pc/frame.h ${ARG_PCH}
                            ${dep_pch} ${out}/${ARG_NAME}_handles.h ${out}/${ARG_NAME}_imports.h)
  # The header includes the project's own headers by absolute path. With a
  # cache base directory, ccache would otherwise hand a tree at another path
  # the header compiled in this one, and its headers would be included twice
  # (redefinitions). Naming the source tree keeps the results apart.
  target_compile_definitions(${ARG_TARGET} PRIVATE "TQ_PCH_SOURCE_TREE=\"${PROJECT_SOURCE_DIR}\"")
  target_link_libraries(${ARG_TARGET} PUBLIC ${ARG_DEPS} ${ARG_DEPENDS_ON} Threads::Threads)
  list(APPEND closure ${ARG_TARGET})
  set_target_properties(${ARG_TARGET} PROPERTIES TQ_PC_MANIFEST ${ARG_MANIFEST}
                        TQ_PC_DECLS "${decls}" TQ_PC_CLOSURE "${closure}" TQ_PC_NAME ${ARG_NAME}
                        TQ_PC_OUT ${out})
endfunction()

# tq_bench_compile_only(<dir>): the benchmark programs of <dir> unoptimized
# and without debug information. CI builds them this way only to keep them
# compiling and linking (31 % less compile than at the build's level); their
# figures mean nothing. The README's build keeps them at the build's level.
function(tq_bench_compile_only dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" OR type STREQUAL "OBJECT_LIBRARY" OR type STREQUAL "STATIC_LIBRARY")
      # After the build's own -O and -g, so these win; the shared header's
      # carrier gets them too, so the programs still fit its header.
      target_compile_options(${target} PRIVATE -O0 -g0)
    endif()
  endforeach()
endfunction()
