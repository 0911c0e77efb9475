# Reads the one list of editions, MacSpecific/TRNV/editions.tsv, into
#   MERIDON_EDITIONS                   the edition codes, in the file's order
#   MERIDON_EDITION_<code>_NAME        installer name ("KLB Installer")
#   MERIDON_EDITION_<code>_IDENTIFIER  bundle identifier
#   MERIDON_EDITION_<code>_FOLDER      database folder name
#   MERIDON_EDITION_<code>_SUFFIXES    data-file suffixes, a CMake list
set(MERIDON_EDITIONS_FILE ${CMAKE_SOURCE_DIR}/MacSpecific/TRNV/editions.tsv)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MERIDON_EDITIONS_FILE})
file(STRINGS ${MERIDON_EDITIONS_FILE} rows REGEX "^[^#]")
set(MERIDON_EDITIONS)
foreach(row ${rows})
  string(REPLACE "\t" ";" fields "${row}")
  list(LENGTH fields count)
  if(NOT count EQUAL 5)
    message(FATAL_ERROR "${MERIDON_EDITIONS_FILE}: a row needs 5 tab-separated fields: ${row}")
  endif()
  list(GET fields 0 code)
  list(GET fields 1 MERIDON_EDITION_${code}_NAME)
  list(GET fields 2 MERIDON_EDITION_${code}_IDENTIFIER)
  list(GET fields 3 MERIDON_EDITION_${code}_FOLDER)
  list(GET fields 4 suffixes)
  string(REPLACE " " ";" MERIDON_EDITION_${code}_SUFFIXES "${suffixes}")
  list(APPEND MERIDON_EDITIONS ${code})
endforeach()
