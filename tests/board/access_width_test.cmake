# The access-width check of the board build against listings it must pass and ones it must
# fail: the device backend's own code (device_regs.dis), and that code with one access
# widened, narrowed, made through a call, or a function gone. Run with -P; CHECK is the file
# cmake/access_width.cmake, WORK a scratch folder.

cmake_minimum_required(VERSION 3.25)

file(READ ${CMAKE_CURRENT_LIST_DIR}/device_regs.dis good)
file(MAKE_DIRECTORY ${WORK})

# Name; what to replace; with what; 0 when the check must pass, 1 when it must fail.
set(cases
  "the backend as built|||0"
  "a burst unrolled|\tsb\tv1,0(a0)|\tsb\tv1,0(a0)\n  26:\tsb\tv1,0(a0)|0"
  "registers saved on the stack|\tsh\tv0,0(a0)|\tsw\tra,4(sp)\n  31:\tsh\tv0,0(a0)|0"
  "a 16-bit burst widened to words|\tsh\tv0,0(a0)|\tsw\tv0,0(a0)|1"
  "an 8-bit burst read by words|\tlbu\ta1,0(a0)|\tlw\ta1,0(a0)|1"
  "a 16-bit burst split into bytes|\tsh\tv0,0(a0)|\tsb\tv0,0(a0)\n  31:\tsb\tv0,1(a0)|1"
  "a 32-bit register split in two|\tlw\tv0,0(a0)|\tlhu\tv0,0(a0)\n   5:\tlhu\tv1,2(a0)|1"
  "a burst through a call|\tsb\tv1,0(a0)|\tjalr\tt9\n  25:\tsb\tv1,0(a0)|1"
  "an accessor missing|<read32(|<read32x(|1")

foreach(row IN LISTS cases)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 from)
  list(GET fields 2 to)
  list(GET fields 3 must_fail)
  set(listing "${good}")
  if(from)
    string(FIND "${listing}" "${from}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${name}: the listing has no '${from}' to change")
    endif()
    string(REPLACE "${from}" "${to}" listing "${listing}")
  endif()
  string(MAKE_C_IDENTIFIER "${name}" file)
  file(WRITE ${WORK}/${file}.dis "${listing}")
  execute_process(COMMAND ${CMAKE_COMMAND} -D DISASM=${WORK}/${file}.dis -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE why)
  if(must_fail AND result EQUAL 0)
    message(SEND_ERROR "${name}: the check passed it")
  elseif(NOT must_fail AND NOT result EQUAL 0)
    message(SEND_ERROR "${name}: the check failed it:\n${why}")
  endif()
endforeach()
