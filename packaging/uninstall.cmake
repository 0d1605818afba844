# Removes what an install put in place, as listed in its manifest, and never
# the book: the ZORVA.* files beside the executable stay, even if listed.
# DESTDIR, as given to the install, is honoured.
#
#   cmake -DMANIFEST=build/install_manifest.txt -P packaging/uninstall.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "No install manifest at '${MANIFEST}': nothing was installed from this build")
endif()
file(STRINGS "${MANIFEST}" installed)
foreach(file IN LISTS installed)
  set(file "$ENV{DESTDIR}${file}")
  get_filename_component(name "${file}" NAME)
  string(TOUPPER "${name}" upper)
  if(upper MATCHES "^ZORVA\\.(MDF|MDI|MEI)$" OR upper STREQUAL "NOREC.REC" OR upper STREQUAL "TEMP.TMP")
    message(STATUS "Kept (part of the book): ${file}")
  elseif(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()
