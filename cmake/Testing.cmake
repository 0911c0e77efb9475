# meridon_add_test(<name> SOURCES <files...> LIBS <targets...> [EDITION KLB|TRNV|Cadrine]
#                  [LABELS <labels...>] [TIMEOUT <seconds>])
# Builds one Qt Test program and registers it with CTest, headless.
# A test links one edition row, KLB unless told otherwise, as a program does.
function(meridon_add_test name)
  cmake_parse_arguments(T "" "EDITION;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_EDITION)
    set(T_EDITION KLB)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Edition_${T_EDITION} Qt5::Test)
  add_test(NAME ${name} COMMAND ${name})
  set(env "QT_QPA_PLATFORM=offscreen" "MERIDON_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          "MERIDON_BINARY_DIR=${CMAKE_BINARY_DIR}")
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  if(T_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
