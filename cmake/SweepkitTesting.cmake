# sk_add_gtest(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [X86])
# One GoogleTest executable and one ctest entry for it. In the win32 tree ctest runs it
# through scripts/wine-exec.sh (the cross-compiling emulator), in the run's Wine prefix.
# X86: the suite is also one of those the x86 tree runs on Wine's 32-bit side; there it
# carries the label x86 (scripts/test.sh runs `ctest -L x86` in that tree).
function(sk_add_gtest)
  cmake_parse_arguments(T "X86" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${SWEEPKIT_ROOT})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(T_X86 AND SWEEPKIT_XP_RUNTIME)
    list(APPEND T_LABELS x86)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
