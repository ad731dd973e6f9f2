# Turns Unicode's emoji-test.txt (Debian package unicode-data) into the compact table the emoji picker reads:
# one line "@<group>" per group, then one line "<emoji><TAB><name>" per fully-qualified emoji. The components
# and the skin-tone variants are left out, which keeps the grid to one cell per emoji.
set(TALVO_EMOJI_TEST_FILE "/usr/share/unicode/emoji/emoji-test.txt" CACHE FILEPATH
    "Unicode emoji-test.txt, from Debian's unicode-data")
if(NOT EXISTS "${TALVO_EMOJI_TEST_FILE}")
    message(FATAL_ERROR "The emoji list ${TALVO_EMOJI_TEST_FILE} is missing: install the package unicode-data "
        "(scripts/install-deps does).")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TALVO_EMOJI_TEST_FILE}")

set(emoji_dir "${CMAKE_CURRENT_BINARY_DIR}/emoji")
set(emoji_table "${emoji_dir}/emoji.txt")
file(READ "${TALVO_EMOJI_TEST_FILE}" emoji_source ENCODING UTF-8)
# Semicolons separate CMake list items: take them out before splitting the text into lines.
string(REPLACE ";" "," emoji_source "${emoji_source}")
string(REPLACE "\n" ";" emoji_lines "${emoji_source}")
set(emoji_out "")
set(emoji_skip FALSE)
foreach(line IN LISTS emoji_lines)
    if(line MATCHES "^# group: (.*)$")
        set(group "${CMAKE_MATCH_1}")
        if(group STREQUAL "Component")
            set(emoji_skip TRUE)
        else()
            set(emoji_skip FALSE)
            string(APPEND emoji_out "@${group}\n")
        endif()
    elseif(NOT emoji_skip AND NOT line MATCHES "skin tone"
           AND line MATCHES ", fully-qualified +# ([^ ]+) E[0-9.]+ (.*)$")
        # The last MATCHES of the condition sets CMAKE_MATCH_<n>.
        string(APPEND emoji_out "${CMAKE_MATCH_1}\t${CMAKE_MATCH_2}\n")
    endif()
endforeach()
file(MAKE_DIRECTORY "${emoji_dir}")
file(CONFIGURE OUTPUT "${emoji_table}" CONTENT "${emoji_out}" @ONLY)
file(CONFIGURE OUTPUT "${emoji_dir}/emoji.qrc" CONTENT
    "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/emoji\">\n<file>emoji.txt</file>\n</qresource>\n</RCC>\n")
target_sources(talvo_core PRIVATE "${emoji_dir}/emoji.qrc")
