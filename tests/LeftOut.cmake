# Stands, in CTest, for a suite that the configure left out for want of
# something this machine lacks: outside CI it shows as skipped, with the
# reason; in CI (CI=true), whose machine must have everything, it fails.
#
#   cmake -DSUITE=e2e -DREASON="..." -P tests/LeftOut.cmake

cmake_minimum_required(VERSION 3.25)

if("$ENV{CI}" STREQUAL "true" OR "$ENV{CI}" STREQUAL "1")
  message(FATAL_ERROR "CI=true, and the ${SUITE} tests were not built: ${REASON}")
endif()
message("Skipped, not built here: ${REASON}")
