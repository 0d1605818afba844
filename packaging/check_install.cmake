# The install, checked: into a scratch DESTDIR with a prefix of its own, the
# executable lands in the book's directory, the menu entry is valid and starts
# it, the icon is a 32 x 32 PNG in the hicolor theme, zorva-book is in
# PREFIX/bin and runs, its manual pages in PREFIX/share/man/man1 (English)
# and PREFIX/share/man/pt_BR/man1 (Portuguese) read, its bash completion in
# PREFIX/share/bash-completion/completions loads and completes its commands;
# the uninstall then removes them all and leaves the book alone.
#
# Runs this build's install rules for packaging/ and cli/ only, so that the
# build's install_manifest.txt (which `make uninstall` reads) is not touched.

cmake_minimum_required(VERSION 3.25)

set(prefix "/opt/agenda-install-test")
set(root "${WORK_DIR}/root")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${root}")

function(fail message)
  message(FATAL_ERROR "${message}")
endfunction()

set(ENV{DESTDIR} "${root}")
foreach(part IN ITEMS packaging cli)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DCMAKE_INSTALL_PREFIX=${prefix} -P ${BUILD_DIR}/${part}/cmake_install.cmake
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    fail("the install of ${part} failed (${rc}):\n${out}")
  endif()
endforeach()

set(executable "${root}${BOOK_DIR}/zorva")
set(entry "${root}${prefix}/share/applications/zorva.desktop")
set(icon "${root}${prefix}/share/icons/hicolor/32x32/apps/zorva.png")
set(tool "${root}${prefix}/bin/zorva-book")
set(manual "${root}${prefix}/share/man/man1/zorva-book.1")
set(manual_pt "${root}${prefix}/share/man/pt_BR/man1/zorva-book.1")
set(completion "${root}${prefix}/share/bash-completion/completions/zorva-book")
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
list(SORT installed)
set(expected "${BOOK_DIR}/zorva" "${prefix}/share/applications/zorva.desktop"
             "${prefix}/share/icons/hicolor/32x32/apps/zorva.png" "${prefix}/bin/zorva-book"
             "${prefix}/share/man/man1/zorva-book.1" "${prefix}/share/man/pt_BR/man1/zorva-book.1"
             "${prefix}/share/bash-completion/completions/zorva-book")
list(TRANSFORM expected REPLACE "^/" "")
list(SORT expected)
if(NOT installed STREQUAL expected)
  fail("installed: ${installed}\nexpected: ${expected}")
endif()

# The executable: an ELF file that its owner may run.
file(READ "${executable}" magic LIMIT 4 HEX)
execute_process(COMMAND test -x "${executable}" RESULT_VARIABLE not_executable)
if(NOT magic STREQUAL "7f454c46" OR NOT not_executable EQUAL 0)
  fail("${executable} is not a program one can run")
endif()

# zorva-book: it runs where it was installed and says its version.
execute_process(COMMAND "${tool}" --version RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^zorva-book [0-9]")
  fail("${tool} --version (${rc}):\n${out}")
endif()

# Its manual pages: man reads each without a warning, and each tells every
# command and option the tool takes.
foreach(page_file IN ITEMS "${manual}" "${manual_pt}")
  if(MAN)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 ${MAN} --warnings -l "${page_file}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
    if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
      fail("man -l ${page_file} (${rc}):\n${warnings}")
    endif()
  else()
    file(READ "${page_file}" page)
  endif()
  string(REPLACE "\\-" "-" page "${page}")
  foreach(word IN ITEMS check repair backup export import list add set delete --format --output --windows-1252
                        --vcard-version --dry-run --yes --wait --help --version html tsv)
    string(FIND "${page}" "${word}" at)
    if(at LESS 0)
      fail("the manual page ${page_file} does not tell ${word}")
    endif()
  endforeach()
endforeach()

# Its completion: bash loads it, and it completes the commands.
execute_process(COMMAND bash --norc --noprofile -c
                  "source \"$0\" && COMP_WORDS=(zorva-book de) && COMP_CWORD=1 && _zorva_book && echo \"\${COMPREPLY[*]}\""
                  "${completion}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "delete\n")
  fail("the completion ${completion} (${rc}):\n${out}")
endif()

# The menu entry.
execute_process(COMMAND ${VALIDATE} "${entry}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  fail("desktop-file-validate on ${entry} (${rc}):\n${out}")
endif()
file(STRINGS "${entry}" lines ENCODING UTF-8)
foreach(line IN ITEMS "Type=Application" "Name=Agenda Telefônica" "Icon=zorva"
                      "Categories=Qt;Office;ContactManagement;")
  if(NOT line IN_LIST lines)
    fail("${entry} lacks the line '${line}':\n${lines}")
  endif()
endforeach()
# Exec: the installed executable's full path, quoted when it has to be.
list(FILTER lines INCLUDE REGEX "^Exec=")
string(REGEX REPLACE "^Exec=" "" command "${lines}")
if(command MATCHES "^\"(.*)\"$")
  string(REPLACE "\\\\" "\\" command "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "\\\\(.)" "\\1" command "${command}")
endif()
string(REPLACE "%%" "%" command "${command}")
if(NOT command STREQUAL "${BOOK_DIR}/zorva")
  fail("${entry} starts '${command}', not '${BOOK_DIR}/zorva'")
endif()

# The icon: a PNG whose header says 32 x 32.
file(READ "${icon}" header LIMIT 24 HEX)
string(SUBSTRING "${header}" 0 16 signature)
string(SUBSTRING "${header}" 32 16 size)
if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT size STREQUAL "0000002000000020")
  fail("${icon} is not a 32 x 32 PNG: ${header}")
endif()

# The uninstall, with a book beside the program and listed among the files
# (as if someone had put it in the manifest): the book stays. The manifest
# names the files without DESTDIR, as CMake writes it.
file(WRITE "${root}${BOOK_DIR}/ZORVA.MDF" "")
file(WRITE "${root}${BOOK_DIR}/ZORVA.MDI" "")
set(manifest "${WORK_DIR}/install_manifest.txt")
list(TRANSFORM installed PREPEND "/" OUTPUT_VARIABLE listed)
list(APPEND listed "${BOOK_DIR}/ZORVA.MDF" "${BOOK_DIR}/ZORVA.MDI")
list(JOIN listed "\n" listed)
file(WRITE "${manifest}" "${listed}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -P ${UNINSTALL}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  fail("the uninstall failed (${rc}):\n${out}")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
list(SORT left)
set(book "${BOOK_DIR}/ZORVA.MDF" "${BOOK_DIR}/ZORVA.MDI")
list(TRANSFORM book REPLACE "^/" "")
if(NOT left STREQUAL book)
  fail("left after the uninstall: ${left}\nexpected the book only: ${book}")
endif()
message(STATUS "install and uninstall checked under ${root}")
