# The board's register accesses in the device backend's object code: each accessor makes its
# one access of the stated width, and each burst and each wait is a loop of accesses of the
# stated width, so a compiler that merges, widens or splits them fails the build. Unrolling is
# fine.
#
# Included by the project: the access_width target (board builds only), which runs this file
# with -P on the backend's objects. Run with -P, it takes DISASM, a file of `objdump -d -C`
# output, or OBJECTS, OBJDUMP and OUT (where the listing goes); it checks and prints one line
# a function.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  if(NOT DISASM)
    set(DISASM ${OUT})
    execute_process(COMMAND ${OBJDUMP} -d -C --no-show-raw-insn ${OBJECTS}
                    OUTPUT_FILE ${DISASM} COMMAND_ERROR_IS_FATAL ANY)
  endif()

  # Function: the window access it must make, and every memory instruction it may make. The
  # bursts' byte loads and stores of the caller's buffer are byte-wide on any bus.
  set(bytes lb lbu sb)
  set(want_read8 lbu|lb)
  set(may_read8 lb lbu)
  set(want_write8 sb)
  set(may_write8 sb)
  set(want_read16 lhu|lh)
  set(may_read16 lh lhu)
  set(want_write16 sh)
  set(may_write16 sh)
  set(want_read32 lw)
  set(may_read32 lw)
  set(want_write32 sw)
  set(may_write32 sw)
  set(want_read8_rep lbu|lb)
  set(may_read8_rep ${bytes})
  set(want_write8_rep sb)
  set(may_write8_rep ${bytes})
  set(want_read16_rep lhu|lh)
  set(may_read16_rep ${bytes} lh lhu)
  set(want_write16_rep sh)
  set(may_write16_rep ${bytes} sh)
  set(want_poll32 lw)
  set(may_poll32 lw)
  set(singles read8 write8 read16 write16 read32 write32)
  set(functions ${singles} read8_rep write8_rep read16_rep write16_rep poll32)

  file(STRINGS ${DISASM} lines)
  set(current "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ <([A-Za-z0-9_]+)[(>]")
      set(current ${CMAKE_MATCH_1})
      list(FIND functions ${current} known)
      if(known LESS 0)
        set(current "")
      else()
        list(APPEND seen ${current})
        set(ops_${current} "")
        set(calls_${current} "")
      endif()
    elseif(current AND line MATCHES "^ +[0-9a-f]+:[ \t]+([a-z0-9.]+)[ \t]+(.*)$")
      set(op ${CMAKE_MATCH_1})
      set(operands "${CMAKE_MATCH_2}")
      # A call could make any access at all (a memcpy into the window, say).
      if(op MATCHES "^(jal|jalr|jalr.hb|bal|bgezal|bltzal|jalx)$")
        list(APPEND calls_${current} ${op})
      endif()
      # A memory access: its last operand is offset(base). The stack is not the window.
      if(operands MATCHES "\\(([a-z0-9$]+)\\)$" AND NOT CMAKE_MATCH_1 STREQUAL "sp")
        list(APPEND ops_${current} ${op})
      endif()
    endif()
  endforeach()

  set(faults)
  foreach(f IN LISTS functions)
    list(FIND seen ${f} found)
    if(found LESS 0)
      list(APPEND faults "${f}: not in the object")
      continue()
    endif()
    set(wrong)
    set(window 0)
    foreach(op IN LISTS ops_${f})
      list(FIND may_${f} ${op} allowed)
      if(allowed LESS 0)
        list(APPEND wrong ${op})
      endif()
      if(op MATCHES "^(${want_${f}})$")
        math(EXPR window "${window} + 1")
      endif()
    endforeach()
    list(FIND singles ${f} single)
    list(LENGTH ops_${f} total)
    string(REPLACE ";" " " shown "${ops_${f}}")
    if(wrong)
      string(REPLACE ";" " " wrong "${wrong}")
      string(REPLACE ";" " " may "${may_${f}}")
      list(APPEND faults "${f}: ${wrong} (may make only: ${may})")
    elseif(calls_${f})
      list(APPEND faults "${f}: calls out")
    elseif(window EQUAL 0)
      list(APPEND faults "${f}: no ${want_${f}} access")
    elseif(single GREATER_EQUAL 0 AND NOT total EQUAL 1)
      list(APPEND faults "${f}: ${total} accesses (${shown}), not one")
    else()
      message("${f}: ${shown}")
    endif()
  endforeach()
  if(faults)
    string(REPLACE ";" "\n  " faults "${faults}")
    message(FATAL_ERROR "register accesses of the wrong width in the device backend:\n  ${faults}")
  endif()
  return()
endif()

if(NOT VANDREL_BOARD)
  return()
endif()

find_program(VANDREL_OBJDUMP NAMES ${CMAKE_OBJDUMP} ${CMAKE_CXX_COMPILER_TARGET}-objdump objdump)
if(NOT VANDREL_OBJDUMP)
  message(FATAL_ERROR "No objdump for the board's objects: the access-width check needs one "
                      "(set CMAKE_OBJDUMP in the toolchain file)")
endif()
set(stamp ${PROJECT_BINARY_DIR}/access_width/checked)
set(listing ${PROJECT_BINARY_DIR}/access_width/device.dis)
add_custom_command(
  OUTPUT ${stamp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/access_width
  COMMAND ${CMAKE_COMMAND} -D OBJDUMP=${VANDREL_OBJDUMP}
          -D "OBJECTS=$<TARGET_OBJECTS:vandrel_device>" -D OUT=${listing}
          -P ${CMAKE_CURRENT_LIST_FILE}
  COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
  DEPENDS vandrel_device $<TARGET_OBJECTS:vandrel_device> ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Access widths of the device backend's register accessors"
  VERBATIM)
# Part of every board build: a widened or merged access fails it.
add_custom_target(access_width ALL DEPENDS ${stamp})
