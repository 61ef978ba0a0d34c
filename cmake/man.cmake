# The man pages vandrel(1), vandrel-nand(1) and vandrel-sim(1), made from the reference pages
# in docs/ by pandoc at build time (the man_pages target, part of the default build), and
# installed beside the tools of the build's target: the board's two, or vandrel-sim.
#
# Run with -P by the man_pages_lint test: -D GROFF=... -D PAGES=a.1|b.1; fails on any warning
# groff gives for a page (all warnings on, -ww).

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" pages "${PAGES}")
  foreach(page ${pages})
    execute_process(COMMAND ${GROFF} -ww -z -t -man ${page} RESULT_VARIABLE status
                    OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
      message(FATAL_ERROR "${page}: groff -ww says:\n${out}${err}")
    endif()
    message("${page}: no warnings")
  endforeach()
  return()
endif()

find_program(VANDREL_PANDOC pandoc)
if(NOT VANDREL_PANDOC)
  message(STATUS "pandoc not found: no man pages (scripts/deps.sh installs it: DOC_PACKAGES)")
  return()
endif()

set(vandrel_man_pages)
foreach(program vandrel vandrel-nand vandrel-sim)
  set(source ${PROJECT_SOURCE_DIR}/docs/${program}.md)
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
  string(TOUPPER ${program} title)
  # Left-adjusted: a table cell's long option names cannot be spread to a justified line.
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${VANDREL_PANDOC} -s -f gfm -t man -V adjusting=l
            --lua-filter ${PROJECT_SOURCE_DIR}/cmake/man.lua -M title=${title} -M section=1
            "-M" "footer=vandrel ${PROJECT_VERSION}" "-M" "header=vandrel manual"
            ${source} -o ${page}
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/man.lua
    COMMENT "man page ${program}(1)")
  list(APPEND vandrel_man_pages ${page})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${vandrel_man_pages})

if(VANDREL_BOARD)
  install(FILES ${PROJECT_BINARY_DIR}/man/vandrel.1 ${PROJECT_BINARY_DIR}/man/vandrel-nand.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${PROJECT_BINARY_DIR}/man/vandrel-sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

find_program(VANDREL_GROFF groff)
if(VANDREL_GROFF AND VANDREL_TESTS)
  list(JOIN vandrel_man_pages "|" pages)
  add_test(NAME man_pages_lint
           COMMAND ${CMAKE_COMMAND} -D GROFF=${VANDREL_GROFF} -D PAGES=${pages}
                   -P ${PROJECT_SOURCE_DIR}/cmake/man.cmake)
endif()
