# Makes a UBI image with mtd-utils, run with -P by the tests' build: a small root folder (a few
# files, one of them large enough to fill several eraseblocks), mkfs.ubifs of it, and ubinize
# of that into one dynamic, auto-resized volume, as for a board's root file system.
#
# -D MKFS_UBIFS=... -D UBINIZE=... -D OUT_DIR=... -D PAGE=bytes -D BLOCK=bytes
# Writes OUT_DIR/ubifs.img and OUT_DIR/rootfs.ubi; everything else in OUT_DIR is replaced.

foreach(var MKFS_UBIFS UBINIZE OUT_DIR PAGE BLOCK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ubi_image.cmake needs -D ${var}=...")
  endif()
endforeach()

# With subpages the size of a page, the erase-counter and volume headers take a page each.
math(EXPR leb "${BLOCK} - 2 * ${PAGE}")

file(REMOVE_RECURSE ${OUT_DIR})
set(root ${OUT_DIR}/root)
file(MAKE_DIRECTORY ${root}/etc ${root}/bin ${root}/var/empty)
file(WRITE ${root}/etc/hostname "board\n")
file(WRITE ${root}/etc/fstab "ubi0:rootfs / ubifs defaults 0 0\n")
# Seeded, so every build holds the same files; letters and digits, which compress only so far.
string(RANDOM LENGTH 400000 RANDOM_SEED 22 blob)
file(WRITE ${root}/bin/blob "${blob}")
string(REPEAT "0123456789abcdef" 4096 pattern)
file(WRITE ${root}/var/pattern "${pattern}")

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${OUT_DIR} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${status}):\n${out}${err}")
  endif()
endfunction()

# -U: the files belong to root, whoever builds.
run(${MKFS_UBIFS} -U -r ${root} -m ${PAGE} -e ${leb} -c 64 -o ${OUT_DIR}/ubifs.img)
file(WRITE ${OUT_DIR}/ubinize.cfg
     "[rootfs]\nmode=ubi\nimage=${OUT_DIR}/ubifs.img\nvol_id=0\nvol_type=dynamic\n"
     "vol_name=rootfs\nvol_flags=autoresize\n")
run(${UBINIZE} -o ${OUT_DIR}/rootfs.ubi -m ${PAGE} -s ${PAGE} -p ${BLOCK} ${OUT_DIR}/ubinize.cfg)
