# In a sanitizer build (MERIDON_SANITIZE) every test and every program it
# starts reports to files in sanitizer-reports/ of the build folder (report.<pid>),
# so that a report of a child whose output a test swallows is not lost; a
# test fails on its own report too. tools/test fails when the folder holds
# any. Leaks of Qt, fontconfig and the platform plugins are suppressed by
# tools/sanitizers/lsan.supp; every option also reaches programs run in a
# private root (tests/support/private-root keeps the reports folder).
set(MERIDON_SANITIZER_REPORTS ${CMAKE_BINARY_DIR}/sanitizer-reports)
set(MERIDON_SANITIZER_ENV
  "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:verify_asan_link_order=0:detect_stack_use_after_return=0:strict_string_checks=1:log_path=${MERIDON_SANITIZER_REPORTS}/report"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tools/sanitizers/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=${MERIDON_SANITIZER_REPORTS}/report"
  "MERIDON_SANITIZER_REPORTS=${MERIDON_SANITIZER_REPORTS}")
if(MERIDON_SANITIZE)
  # Writable by all: some tests run programs as another user.
  file(MAKE_DIRECTORY ${MERIDON_SANITIZER_REPORTS})
  file(CHMOD ${MERIDON_SANITIZER_REPORTS} DIRECTORY_PERMISSIONS
       OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE GROUP_EXECUTE
       WORLD_READ WORLD_WRITE WORLD_EXECUTE)
endif()

# meridon_add_test(<name> SOURCES <files...> LIBS <targets...> [EDITION KLB|TRNV|Cadrine]
#                  [LABELS <labels...>] [TIMEOUT <seconds>])
# Builds one Qt Test program and registers it with CTest, headless. Its time
# limit is TIMEOUT, else the limit of the slow or of the other tests
# (tests/CMakeLists.txt).
# A test links one edition row, KLB unless told otherwise, as a program does.
function(meridon_add_test name)
  cmake_parse_arguments(T "" "EDITION;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_EDITION)
    set(T_EDITION KLB)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Edition_${T_EDITION} Qt5::Test)
  # The one way into a private root (tests/support/PrivateRoot.h).
  target_compile_definitions(${name} PRIVATE MERIDON_PRIVATE_ROOT="${CMAKE_SOURCE_DIR}/tests/support/private-root")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT AND name IN_LIST MERIDON_SLOW_TESTS)
    set(T_TIMEOUT ${MERIDON_SLOW_TEST_TIMEOUT})
  elseif(NOT T_TIMEOUT)
    set(T_TIMEOUT ${MERIDON_TEST_TIMEOUT})
  endif()
  # Qt Test 5.15's watchdog (QTEST_FUNCTION_TIMEOUT, 300 s by default) starts
  # its count again only when its thread wakes between two functions; one
  # function that follows another at once is counted on, so in practice it
  # limits a run of functions, up to the whole program. The program's own
  # limit below is the one that counts: the watchdog is set just under it, so
  # that a program that runs over is most often stopped by Qt Test, naming the
  # function, and otherwise by CTest at its limit.
  math(EXPR watchdog "${T_TIMEOUT} * 950")
  set(env "QT_QPA_PLATFORM=offscreen" "MERIDON_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          "MERIDON_BINARY_DIR=${CMAKE_BINARY_DIR}" "QTEST_FUNCTION_TIMEOUT=${watchdog}")
  if(MERIDON_SANITIZE)
    list(APPEND env ${MERIDON_SANITIZER_ENV})
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
  # The lists of slow and private-root tests are kept in tests/CMakeLists.txt.
  if(name IN_LIST MERIDON_SLOW_TESTS)
    list(APPEND T_LABELS slow)
  endif()
  if(name IN_LIST MERIDON_PRIVATE_ROOT_TESTS)
    list(APPEND T_LABELS privateroot)
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# meridon_add_stand_in_tools(<test>): puts the stand-in's own programs
# (`defaults`, the privileged helper) beside the test program, where the
# stand-in looks for them as it does inside a bundle.
function(meridon_add_stand_in_tools name)
  set(tools ${CMAKE_CURRENT_BINARY_DIR}/defaults ${CMAKE_CURRENT_BINARY_DIR}/authorization-helper)
  add_custom_command(OUTPUT ${tools}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:maclinux_defaults> $<TARGET_FILE:authorization-helper>
            ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS maclinux_defaults authorization-helper)
  add_custom_target(${name}_tools DEPENDS ${tools})
  add_dependencies(${name} ${name}_tools)
endfunction()

# Adds every folder below the current one that has a CMakeLists.txt, in
# name order: one test subject or benchmark per folder, with no list to keep.
function(meridon_add_each_subfolder)
  file(GLOB subjects LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT subjects)
  foreach(subject ${subjects})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${subject} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${subject}/CMakeLists.txt)
      add_subdirectory(${subject})
    endif()
  endforeach()
endfunction()
