# Checks the organisation's display name, which the package shows as its publisher and uses
# as the name of the launcher's folder in Program Files. Anything Windows refuses in a folder
# name stops the configure step, naming the rule it broke; so does "$", which the package
# tool would read as the start of a variable.
#
# Also runs as a script: cmake -DORGANISATION_NAME=... -P OrganisationName.cmake

function(check_organisation_name name)
    set(rule "")
    string(TOUPPER "${name}" upper)
    string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127 controls)
    if(name STREQUAL "")
        set(rule "it is empty")
    elseif(name MATCHES "[${controls}]")
        set(rule "it must hold no control characters")
    elseif(name MATCHES "[<>:\"/\\\\|?*]")
        set(rule "it must hold none of < > : \" / \\ | ? *, which Windows refuses in folder names")
    elseif(name MATCHES "\\$")
        set(rule "it must hold no $")
    elseif(name MATCHES "^[ ]" OR name MATCHES "[ .]$")
        set(rule "it must not begin with a space or end with a space or a dot")
    elseif(upper MATCHES "^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$")
        set(rule "it must not be a device name such as CON or NUL")
    endif()
    if(NOT rule STREQUAL "")
        message(FATAL_ERROR "ORGANISATION_NAME \"${name}\" is not accepted: ${rule}.")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    check_organisation_name("${ORGANISATION_NAME}")
endif()
