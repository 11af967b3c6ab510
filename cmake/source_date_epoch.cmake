# SPDX-License-Identifier: GPL-3.0-or-later
# The one time every timestamp of the build and the package comes from, so
# that two builds of the same source give the same bytes: SOURCE_DATE_EPOCH
# when it is set, else the time of the last commit, else (a source tree
# outside git) the date of the changelog's latest entry. It is set in the
# environment of the configure step (string(TIMESTAMP) honours it) and
# given to cpack (packaging/cpack_options.cmake.in) as KELMORA_SOURCE_DATE_EPOCH.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KELMORA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  set(KELMORA_SOURCE_DATE_EPOCH "")
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE KELMORA_SOURCE_DATE_EPOCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_status)
    if(NOT git_status EQUAL 0)
      set(KELMORA_SOURCE_DATE_EPOCH "")
    endif()
    # A new commit or checkout moves HEAD, whose log then changes: the next
    # build configures again and takes the new time.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --absolute-git-dir
                    OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(git_dir AND EXISTS ${git_dir}/logs/HEAD)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_dir}/logs/HEAD)
    endif()
  endif()
  if(KELMORA_SOURCE_DATE_EPOCH STREQUAL "")
    file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
    string(REGEX REPLACE "^ -- .*>  " "" changelog_date "${trailer}")
    execute_process(COMMAND date -u -d "${changelog_date}" +%s
                    OUTPUT_VARIABLE KELMORA_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()
if(NOT KELMORA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: ${KELMORA_SOURCE_DATE_EPOCH}")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${KELMORA_SOURCE_DATE_EPOCH})
# The release date that the manual pages carry.
string(TIMESTAMP KELMORA_RELEASE_DATE "%Y-%m-%d" UTC)
