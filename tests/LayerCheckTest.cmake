# The layer check on small trees of its own: a front end that includes a
# header of the book's inside, or a header of the interface that does, fails
# the check, named; the interface, and the tests' reach into the inside, pass.
#
#   cmake -DCHECK=cmake/CheckLayers.cmake -DWORK=DIR -P tests/LayerCheckTest.cmake

cmake_minimum_required(VERSION 3.25)

# Makes a tree with the book's Book.h (interface) and TypedFile.h (inside),
# and writes each "path=text" of ARGN into it, then runs the check on it.
function(check_tree name expect_failure)
  set(root ${WORK}/${name})
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/book/CMakeLists.txt "")
  file(WRITE ${root}/book/include/Book.h "#pragma once\n")
  file(WRITE ${root}/book/TypedFile.h "#pragma once\n")
  file(WRITE ${root}/book/Book.cpp "#include \"Book.h\"\n#include \"TypedFile.h\"\n")
  foreach(entry ${ARGN})
    string(REGEX REPLACE "=.*" "" path "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" text "${entry}")
    file(WRITE ${root}/${path} "${text}\n")
    get_filename_component(folder ${path} DIRECTORY)
    string(REGEX REPLACE "/.*" "" top "${folder}")
    if(NOT EXISTS ${root}/${top}/CMakeLists.txt)
      file(WRITE ${root}/${top}/CMakeLists.txt "")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root} -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expect_failure)
    if(result EQUAL 0)
      message(FATAL_ERROR "${name}: the check passed")
    endif()
    string(REGEX REPLACE "=.*" "" named "${ARGV2}")
    if(NOT output MATCHES "book's inside" OR NOT output MATCHES "${named}")
      message(FATAL_ERROR "${name}: the check failed without naming ${named}:\n${output}")
    endif()
  elseif(NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: the check failed:\n${output}")
  endif()
endfunction()

check_tree(interface_only FALSE "cli/main.cpp=#include \"Book.h\"" "logic/Agenda.h=#include <Book.h>")
check_tree(tests_reach_the_inside FALSE "tests/BookFixture.cpp=#include \"TypedFile.h\""
           "bench/BenchBook.cpp=#include \"TypedFile.h\"")
check_tree(tool_includes_the_inside TRUE "cli/main.cpp=#include \"TypedFile.h\"")
check_tree(window_logic_includes_the_inside TRUE "logic/Agenda.cpp=  #  include <TypedFile.h>")
check_tree(by_a_path TRUE "window/Main.cpp=#include \"book/TypedFile.h\"")
# A front end is any folder that builds a target, whatever its name.
check_tree(new_front_end TRUE "exchange/CsvWriter.cpp=#include \"TypedFile.h\"")
check_tree(interface_includes_the_inside TRUE "book/include/BookCheck.h=#include \"TypedFile.h\"")
