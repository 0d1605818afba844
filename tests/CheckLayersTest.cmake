# The layer check's rule on share clients, one small source tree a case:
# code or a string literal outside the share seam that names a client fails
# the check; a comment, the seam itself, the tests and a mount command told
# to the user do not.
#   cmake -DCHECK=<cmake/CheckLayers.cmake> -DWORK=<dir> -P CheckLayersTest.cmake

cmake_policy(SET CMP0007 NEW)

set(cases
  "book/Book.cpp|const char* probe = \"NFS4\"|fails"
  "logic/Agenda.cpp|static bool onSmb = false|fails"
  "exchange/Reader.cpp|const char* type = \"fuse.sshfs\"|fails"
  "cli/Main.cpp|const char* u = \"//server/x\" bool cifs = true|fails"
  "window/Main.cpp|const char q = '\"' bool sshfs = true|fails"
  "book/Book.cpp|int x = 1 // the kernel's cifs client, and nfs, as smb and sshfs do|passes"
  "book/ShareTraits.cpp|const char* types = \"cifs smb3 nfs4 fuse.sshfs\"|passes"
  "tests/book/ShareTest.cpp|const char* type = \"cifs\"|passes"
  "cli/Texts.cpp|const char* advice = \"monte com mount -t cifs ou mount -t nfs\"|passes"
  "book/Book.cpp|bool fused = true int confusion = 0|passes"
)
set(failures "")
set(number 0)
foreach(case IN LISTS cases)
  math(EXPR number "${number} + 1")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  list(GET parts 2 expected)
  set(tree ${WORK}/case${number})
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/${file} "${line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECK}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE output)
  if(status EQUAL 0)
    set(got passes)
  else()
    set(got fails)
  endif()
  if(NOT got STREQUAL expected)
    list(APPEND failures "${file}: ${line}: ${got}, should have ${expected} ${output}")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The layer check on share clients:\n  ${text}")
endif()
