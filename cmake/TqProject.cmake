# Shared compile settings and the helpers every source folder uses.

# Bit-exact float arithmetic: never contract a*b+c into a fused multiply-add
# behind our back; code that wants one calls std::fma.
add_compile_options(-ffp-contract=off)

set(TQ_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(TQ_WERROR)
  list(APPEND TQ_WARNINGS -Werror)
endif()

if(TQ_SANITIZE STREQUAL "address")
  # Fake stacks hide frames from the conservative stack scan; keep them off.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  set(TQ_TEST_ENV "ASAN_OPTIONS=detect_stack_use_after_return=0:detect_leaks=1"
                  "UBSAN_OPTIONS=print_stacktrace=1")
elseif(TQ_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  set(TQ_TEST_ENV "TSAN_OPTIONS=halt_on_error=1")
elseif(NOT TQ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TQ_SANITIZE must be '', 'address' or 'thread'")
endif()

# tq_library(DEPS <libs...> [PUBLIC_LIBS <system libs...>])
#
# Declares the static library of the current source folder. Its name comes
# from the folder path below src/ ("platform/sync" -> tq_platform_sync); every
# *.cpp except *_test.cpp goes into it. All *_test.cpp of the folder form one
# GoogleTest executable registered with ctest.
function(tq_library)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC_LIBS;TEST_LIBS" ${ARGN})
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
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PUBLIC_LIBS} Threads::Threads)
  endif()
  if(tests)
    add_executable(${name}_test ${tests})
    target_compile_options(${name}_test PRIVATE ${TQ_WARNINGS})
    target_link_libraries(${name}_test PRIVATE ${name} ${ARG_TEST_LIBS} GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST TEST_PREFIX "${rel}/"
                         PROPERTIES ENVIRONMENT "${TQ_TEST_ENV}"
                         DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
