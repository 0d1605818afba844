# Fails when a layer includes a header of a layer above it, or Qt below the
# Qt window. The layers, lowest first: book, logic, window, app; the
# command-line tool (exchange/, cli/) stands on the book alone. Fails too
# when code outside the share seam names a share client (below).
#   cmake -DSOURCE_DIR=... -P CheckLayers.cmake

cmake_policy(SET CMP0057 NEW)
set(layers book logic window app)
set(failures "")
list(LENGTH layers count)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  list(GET layers ${index} layer)
  # The headers of every layer above this one.
  set(above_headers "")
  math(EXPR next "${index} + 1")
  if(next LESS_EQUAL last)
    foreach(upper_index RANGE ${next} ${last})
      list(GET layers ${upper_index} upper)
      file(GLOB headers RELATIVE ${SOURCE_DIR}/${upper} ${SOURCE_DIR}/${upper}/*.h)
      list(APPEND above_headers ${headers})
    endforeach()
  endif()
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*" "\\1" header "${line}")
      get_filename_component(name "${header}" NAME)
      if(header MATCHES "\\.\\./" OR name IN_LIST above_headers)
        list(APPEND failures "${source}: ${line}")
      elseif(index LESS 2 AND header MATCHES "^Q")
        list(APPEND failures "${source}: ${line} (no Qt below the window)")
      endif()
    endforeach()
  endforeach()
endforeach()
# The command-line tool stands on the book alone.
set(window_headers "")
foreach(upper logic window app)
  file(GLOB headers RELATIVE ${SOURCE_DIR}/${upper} ${SOURCE_DIR}/${upper}/*.h)
  list(APPEND window_headers ${headers})
endforeach()
file(GLOB_RECURSE sources ${SOURCE_DIR}/exchange/*.h ${SOURCE_DIR}/exchange/*.cpp ${SOURCE_DIR}/cli/*.h ${SOURCE_DIR}/cli/*.cpp)
foreach(source ${sources})
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*" "\\1" header "${line}")
    get_filename_component(name "${header}" NAME)
    if(header MATCHES "\\.\\./" OR name IN_LIST window_headers OR header MATCHES "^Q")
      list(APPEND failures "${source}: ${line} (the tool links the book only)")
    endif()
  endforeach()
endforeach()

# What a share client does differently is answered in one seam (the book's
# FileSystem, ShareClient and ShareTraits files): no other code names a
# client, in its code or its string literals. Comments may, to say why; a
# mount command shown to the user ("mount -t cifs") is a text, not a choice.
# Every top-level source folder counts but those of the tests, benchmarks,
# packaging, scripts, CMake, docs, and build trees (they hold CMakeCache.txt).
set(share_seam FileSystem.h FileSystem.cpp ShareClient.h ShareClient.cpp ShareTraits.h ShareTraits.cpp)
set(not_checked tests bench packaging scripts cmake docs)
file(GLOB top_level LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(folder ${top_level})
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder} OR folder IN_LIST not_checked OR folder MATCHES "^\\."
     OR EXISTS ${SOURCE_DIR}/${folder}/CMakeCache.txt)
    continue()
  endif()
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source ${sources})
    get_filename_component(name "${source}" NAME)
    if(name IN_LIST share_seam) # wherever the book keeps its headers
      continue()
    endif()
    file(READ ${source} text)
    # One list element a line: the characters CMake's lists treat apart go.
    string(REPLACE ";" "," text "${text}")
    string(REPLACE "[" "(" text "${text}")
    string(REPLACE "]" ")" text "${text}")
    string(REPLACE "\\\n" " " text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      # The line up to its comment, its string and character literals kept.
      string(REGEX MATCH [=[^@([^"'/]|"([^"\\]|\\.)*"|'([^'\\]|\\.)*'|/[^/*])*]=] code "@${line}")
      string(TOLOWER "${code}" code)
      string(REGEX REPLACE "-t [a-z0-9.]+" "" code "${code}")
      if(code MATCHES "(cifs|smb|nfs|sshfs|fuse\\.)")
        list(APPEND failures "${source}:${number}: names ${CMAKE_MATCH_1} (ask the share's traits: book/ShareTraits.h)")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Across the layers or the share seam:\n  ${text}")
endif()

# The front ends use the book through its interface alone: the headers of
# book/include/. The headers in book/ itself (the files, the rewrites, the
# system calls, the share clients, the lock's inside) are the library's own,
# and no header of the interface includes one. A front end is every folder
# of the project that builds a target, but the book, its tests and the
# benchmark, which reach the inside on purpose.
file(GLOB interface_headers RELATIVE ${SOURCE_DIR}/book/include ${SOURCE_DIR}/book/include/*.h)
file(GLOB inside_headers RELATIVE ${SOURCE_DIR}/book ${SOURCE_DIR}/book/*.h)
list(REMOVE_ITEM inside_headers ${interface_headers})
file(GLOB projects RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*/CMakeLists.txt)
set(front_end_sources "")
foreach(project ${projects})
  get_filename_component(folder ${project} DIRECTORY)
  if(NOT folder MATCHES "^(book|tests|bench)$")
    file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND front_end_sources ${sources})
  endif()
endforeach()
file(GLOB interface_sources ${SOURCE_DIR}/book/include/*.h)
set(inside_failures "")
foreach(source ${front_end_sources} ${interface_sources})
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*" "\\1" header "${line}")
    get_filename_component(name "${header}" NAME)
    if(name IN_LIST inside_headers)
      list(APPEND inside_failures "${source}: ${line}")
    endif()
  endforeach()
endforeach()
if(inside_failures)
  list(JOIN inside_failures "\n  " text)
  message(FATAL_ERROR "Includes of the book's inside (only the headers of book/include/ are its interface):\n  ${text}")
endif()
