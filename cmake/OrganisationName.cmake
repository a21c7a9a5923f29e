# Checks the organisation's display name, which the packages show as their publisher, and
# derives from it what the packages need: the name of the launcher's folder (the name without
# trailing dots and spaces, which Windows drops from folder names) and the Windows code page
# that the package database and its summary information are stored in. Anything that cannot
# make a folder, or that no code page below holds, stops the configure step, naming the rule it
# broke; so does "$", which the package tool would read as the start of a variable.
#
# Also runs as a script: cmake -DORGANISATION_NAME=... -P OrganisationName.cmake
include(${CMAKE_CURRENT_LIST_DIR}/Settings.cmake)

# The code pages a package can be stored in, in the order they are tried, each with a language
# whose ANSI code page it is (the package tool converts its strings for that language).
set(ORGANISATION_CODE_PAGES
    1252 en_US 1250 pl_PL 1251 ru_RU 1253 el_GR 1254 tr_TR 1257 lt_LT 1255 he_IL 1256 ar_SA 874 th_TH
    932 ja_JP 936 zh_CN 949 ko_KR 950 zh_TW)

# Whether `text` can be written in code page `code_page`: iconv converts it without loss.
function(_organisation_name_fits out text code_page)
    execute_process(COMMAND printf %s "${text}" COMMAND iconv -f UTF-8 -t ${code_page}
        RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0)
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()

# The first code page of ORGANISATION_CODE_PAGES that holds `name`, and its language; empty
# when none does.
function(organisation_code_page out_code_page out_language name)
    set(pages ${ORGANISATION_CODE_PAGES})
    set(${out_code_page} "" PARENT_SCOPE)
    set(${out_language} "" PARENT_SCOPE)
    while(pages)
        list(POP_FRONT pages code_page language)
        _organisation_name_fits(fits "${name}" CP${code_page})
        if(fits)
            set(${out_code_page} ${code_page} PARENT_SCOPE)
            set(${out_language} ${language} PARENT_SCOPE)
            return()
        endif()
    endwhile()
endfunction()

# The folder's name: the name without trailing dots and spaces.
function(organisation_folder out name)
    string(REGEX REPLACE "[ .]+$" "" folder "${name}")
    set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# The rule `name` breaks, or "" when it is accepted.
function(organisation_name_rule out name)
    set(rule "")
    organisation_folder(folder "${name}")
    string(TOUPPER "${folder}" upper)
    string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127 controls)
    if(name STREQUAL "")
        set(rule "it is empty")
    elseif(name MATCHES "[${controls}]")
        set(rule "it must hold no control characters")
    elseif(name MATCHES "[<>:\"/\\\\|?*]")
        set(rule "it must hold none of < > : \" / \\ | ? *, which Windows refuses in folder names")
    elseif(name MATCHES "\\$")
        set(rule "it must hold no $")
    elseif(name MATCHES "^[ ]" OR name MATCHES "[ ]$")
        set(rule "it must not begin or end with a space")
    elseif(folder STREQUAL "")
        set(rule "the folder is named after it without its trailing dots, and nothing would be left")
    elseif(upper MATCHES "^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])([ .].*)?$")
        set(rule "it must not be a device name such as CON or NUL")
    else()
        _organisation_name_fits(valid "${name}" UTF-8)
        organisation_code_page(code_page language "${name}")
        if(NOT valid)
            set(rule "it must be UTF-8 text")
        elseif(code_page STREQUAL "")
            string(CONCAT rule "it must be written in the characters of one Windows code page (such as "
                "1252 Western European, 1250 Central European, 1251 Cyrillic, 1253 Greek, 932 Japanese or "
                "936 Simplified Chinese), which the package database is stored in")
        endif()
    endif()
    set(${out} "${rule}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    check_setting(ORGANISATION_NAME organisation_name_rule "${ORGANISATION_NAME}")
endif()
