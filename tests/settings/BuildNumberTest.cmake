# cmake -DSCRIPT=<WriteBuildNumber.cmake> -DGIT=<git> -DWORK=<empty folder to use> -P BuildNumberTest.cmake
# The build number as a build writes it, in a checkout of its own: it follows new commits, leaves the header
# untouched while the number stays, and takes a given number over git's.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/checkout")
set(header "${WORK}/BuildNumber.h")
# The folder may lie inside another checkout (the build tree's): git looks no further up than the test's own.
set(ENV{GIT_CEILING_DIRECTORIES} "${WORK}")

function(run_git)
    execute_process(COMMAND "${GIT}" -c user.name=Test -c user.email=test@example.com -c commit.gpgsign=false
                            ${ARGN}
                    WORKING_DIRECTORY "${WORK}/checkout" RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "git ${ARGN} failed")
    endif()
endfunction()

function(expect_number given expected)
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DNUMBER=${given}" "-DGIT=${GIT}" "-DSOURCE_DIR=${WORK}/checkout"
                            "-DOUTPUT=${header}" -P "${SCRIPT}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "writing the build number failed")
    endif()
    file(READ "${header}" written)
    if(NOT written MATCHES "#define TALVO_BUILD_NUMBER \"${expected}\"\n")
        message(FATAL_ERROR "expected build number \"${expected}\", the header says:\n${written}")
    endif()
endfunction()

function(make_old)
    execute_process(COMMAND touch -d "2001-01-01 00:00:00" "${header}")
endfunction()

function(expect_untouched)
    file(TIMESTAMP "${header}" year "%Y")
    if(NOT year STREQUAL "2001")
        message(FATAL_ERROR "the header was written again although its number stayed")
    endif()
endfunction()

expect_number("" "dev") # not a checkout yet
run_git(init -q)
run_git(commit -q --allow-empty -m one)
expect_number("" "1")
make_old()
expect_number("" "1")
expect_untouched()
run_git(commit -q --allow-empty -m two)
expect_number("" "2")
expect_number("417" "417")
make_old()
expect_number("417" "417")
expect_untouched()
file(REMOVE_RECURSE "${WORK}")
