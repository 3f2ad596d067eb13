# cmake -DSEED=DIR -P seed_stamp.cmake
# Writes DIR/SEED.STAMP: a digest of the name, size and content of every file
# of the seed, rewritten only when it changes. A start compares it (with the
# program's own identity) against the stamp the program directory keeps, so a
# warm start needs no walk of the seed.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SEED}" "${SEED}/*")
list(SORT files)
set(all "")
foreach(f IN LISTS files)
  if(f STREQUAL "SEED.STAMP")
    continue()
  endif()
  file(SIZE "${SEED}/${f}" size)
  file(MD5 "${SEED}/${f}" sum)
  string(APPEND all "${f} ${size} ${sum}\n")
endforeach()
list(LENGTH files count)
string(SHA256 digest "${all}")
set(text "files ${count}\nsha256 ${digest}\n")
set(old "")
if(EXISTS "${SEED}/SEED.STAMP")
  file(READ "${SEED}/SEED.STAMP" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${SEED}/SEED.STAMP" "${text}")
endif()
