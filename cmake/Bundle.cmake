# meridon_place_in_bundle(<target> <bundle folder> <bundle identifier>)
# Lays a program out as macOS does: "<bundle>/Contents/MacOS/<program>",
# Contents/Info.plist, Contents/Resources/LicenseAgreement.html, and beside
# the executable the stand-in's own programs: "Contents/MacOS/defaults" (runs
# for "/usr/bin/defaults") and "Contents/MacOS/authorization-helper" (the
# privileged helper that pkexec starts).
function(meridon_place_in_bundle target bundle identifier)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${bundle}/Contents/MacOS")
  set(tools "${bundle}/Contents/MacOS/defaults" "${bundle}/Contents/MacOS/authorization-helper")
  add_custom_command(OUTPUT ${tools}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}/Contents/MacOS"
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:maclinux_defaults> $<TARGET_FILE:authorization-helper>
            "${bundle}/Contents/MacOS/"
    DEPENDS maclinux_defaults authorization-helper)
  add_custom_target(${target}_tools DEPENDS ${tools})
  add_dependencies(${target} ${target}_tools)
  get_target_property(BUNDLE_EXECUTABLE ${target} OUTPUT_NAME)
  if(NOT BUNDLE_EXECUTABLE)
    set(BUNDLE_EXECUTABLE ${target})
  endif()
  set(BUNDLE_IDENTIFIER "${identifier}")
  configure_file(${CMAKE_SOURCE_DIR}/MacSpecific/TRNV/Info.plist.in "${bundle}/Contents/Info.plist" @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/MacSpecific/TRNV/LicenseAgreement.html
                 "${bundle}/Contents/Resources/LicenseAgreement.html" COPYONLY)
endfunction()
