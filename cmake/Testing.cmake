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
