# cmake -DNUMBER=<given, may be empty> -DGIT=<git, may be empty> -DSOURCE_DIR=<checkout> -DOUTPUT=<header>
#       -P WriteBuildNumber.cmake
# Writes the header that names the build: the given number, else the number of commits from git, else "dev".
# It runs at every build, so that a new commit shows without a fresh configure, and rewrites the header only
# when the number changed, so that an unchanged one rebuilds nothing.
set(number "${NUMBER}")
if(number STREQUAL "" AND GIT)
    execute_process(COMMAND "${GIT}" rev-list --count HEAD
                    WORKING_DIRECTORY "${SOURCE_DIR}"
                    OUTPUT_VARIABLE number OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_result ERROR_QUIET)
    if(NOT git_result EQUAL 0)
        set(number "")
    endif()
endif()
if(number STREQUAL "")
    set(number "dev")
endif()
string(REPLACE "\\" "\\\\" number "${number}")
string(REPLACE "\"" "\\\"" number "${number}")
set(content "#pragma once\n#define TALVO_BUILD_NUMBER \"${number}\"\n")
set(written "")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" written)
endif()
if(NOT written STREQUAL content)
    file(WRITE "${OUTPUT}" "${content}")
endif()
