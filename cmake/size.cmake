# Size of the board binaries against the floor that the C library sets: a static one-line C
# program (puts) built with the same toolchain and flags. Both are stripped and compared.
#
# Included by the project: size flags for the board's code, the floor program and the
# size_report target. Run with -P by that target: strips, measures, checks and prints.

# Each tool's cap against the floor. vandrel-nand carries the board features (UBI, backup
# records, messages), so it may grow further; vandrel stays close to the floor.
set(VANDREL_SIZE_GOAL_PERMILLE_vandrel 1050)
set(VANDREL_SIZE_GOAL_PERMILLE_vandrel-nand 1400)

if(CMAKE_SCRIPT_MODE_FILE)
  file(MAKE_DIRECTORY ${OUT_DIR})
  string(REPLACE "|" ";" tools "${TOOLS}")
  get_filename_component(base ${FLOOR} NAME)
  execute_process(COMMAND ${STRIP} -o ${OUT_DIR}/${base} ${FLOOR} COMMAND_ERROR_IS_FATAL ANY)
  file(SIZE ${OUT_DIR}/${base} floor_bytes)
  message("stripped static puts floor: ${floor_bytes} bytes")

  set(failures)
  foreach(tool ${tools})
    get_filename_component(name ${tool} NAME)
    execute_process(COMMAND ${STRIP} -o ${OUT_DIR}/${name} ${tool} COMMAND_ERROR_IS_FATAL ANY)
    file(SIZE ${OUT_DIR}/${name} tool_bytes)
    set(goal ${VANDREL_SIZE_GOAL_PERMILLE_${name}})
    math(EXPR goal_whole "${goal} / 1000")
    math(EXPR goal_frac "${goal} % 1000 / 10")
    if(goal_frac LESS 10)
      set(goal_frac "0${goal_frac}")
    endif()

    # What costs size without serving the tool: the iostream machinery, the C++ locale, and
    # throwing (glibc itself brings the unwinder, so that is not looked for).
    execute_process(COMMAND ${NM} ${tool} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    set(unwanted)
    foreach(pattern _ZNSt8ios_base _ZNSt6locale __cxa_throw __cxa_allocate_exception)
      if(symbols MATCHES "[ \n]${pattern}")
        list(APPEND unwanted ${pattern})
      endif()
    endforeach()

    math(EXPR permille "(${tool_bytes} * 1000 + ${floor_bytes} / 2) / ${floor_bytes}")
    math(EXPR whole "${permille} / 1000")
    math(EXPR frac "${permille} % 1000")
    string(LENGTH "${frac}" len)
    while(len LESS 3)
      set(frac "0${frac}")
      string(LENGTH "${frac}" len)
    endwhile()
    message("stripped static ${name}: ${tool_bytes} bytes, ratio ${whole}.${frac} (goal: at most ${goal_whole}.${goal_frac})")
    if(unwanted)
      list(APPEND failures "${name} links what the tool does not need: ${unwanted}")
    endif()
    if(permille GREATER goal)
      list(APPEND failures "${name} is more than ${goal_whole}.${goal_frac} times the floor")
    endif()
  endforeach()
  if(failures)
    string(REPLACE ";" "; " failures "${failures}")
    message(FATAL_ERROR "${failures}")
  endif()
  return()
endif()

if(NOT VANDREL_BOARD)
  return()
endif()

# Only the code that ships on the board: the host build and its tests keep their flags.
set(VANDREL_SIZE_OPTIONS -Os -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables)
foreach(target vandrel vandrel-nand vandrel_device vandrel_driver vandrel_front vandrel_nand_tool)
  target_compile_options(${target} PRIVATE ${VANDREL_SIZE_OPTIONS})
endforeach()
target_link_options(vandrel PRIVATE -Wl,--gc-sections)
target_link_options(vandrel-nand PRIVATE -Wl,--gc-sections)

set(floor_source ${PROJECT_BINARY_DIR}/size/floor.c)
file(CONFIGURE OUTPUT ${floor_source}
     CONTENT "#include <stdio.h>\n\nint main(void) {\n  puts(\"vandrel\");\n  return 0;\n}\n")
add_executable(vandrel_size_floor EXCLUDE_FROM_ALL ${floor_source})
target_compile_options(vandrel_size_floor PRIVATE ${VANDREL_SIZE_OPTIONS})
target_link_options(vandrel_size_floor PRIVATE -Wl,--gc-sections)
vandrel_warnings(vandrel_size_floor)

add_custom_target(size_report
  COMMAND ${CMAKE_COMMAND} -D STRIP=${CMAKE_STRIP} -D NM=${CMAKE_NM}
          -D TOOLS=$<TARGET_FILE:vandrel>|$<TARGET_FILE:vandrel-nand>
          -D FLOOR=$<TARGET_FILE:vandrel_size_floor>
          -D OUT_DIR=${PROJECT_BINARY_DIR}/size/stripped -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS vandrel vandrel-nand vandrel_size_floor
  COMMENT "Size of the stripped static vandrel and vandrel-nand against a static puts program"
  VERBATIM)
