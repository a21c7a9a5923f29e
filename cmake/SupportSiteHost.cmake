# Checks the host name and the path that the support page's URL is built from. The URL must
# reach the child as one plain command-line argument and must name exactly https://HOST/PATH,
# so anything but a plain host name, or a path other than plain segments, stops the configure
# step, naming the rule it broke.
# A host that is accepted but that a public detection rule would single out is said once, as a
# warning, with the rule's name (see docs/operations.md); the host is kept.
#
# Also runs as a script: cmake [-DSUPPORT_SITE_HOST=...] [-DSUPPORT_PAGE_PATH=...] -P SupportSiteHost.cmake
# checks each one given (the host when neither is).
include(${CMAKE_CURRENT_LIST_DIR}/Settings.cmake)

# The rule `host` breaks, or "" when it is accepted.
function(support_site_host_rule out host)
    set(rule "")
    if(host STREQUAL "")
        set(rule "it is empty; it must name the host of the organisation's web site")
    elseif(host MATCHES "[^\t -~]")
        set(rule "it must be ASCII only, without control characters")
    elseif(host MATCHES "[ \t]")
        set(rule "it must hold no space or tab")
    elseif(host MATCHES "\"")
        set(rule "it must hold no double quote")
    elseif(host MATCHES "\\\\")
        set(rule "it must hold no backslash")
    elseif(host MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://")
        set(rule "it must be a host name only, without a scheme such as https://")
    elseif(host MATCHES "@")
        set(rule "it must be a host name only, without a user name")
    elseif(host MATCHES ":")
        set(rule "it must be a host name only, without a port")
    elseif(host MATCHES "/")
        set(rule "it must be a host name only, without a path")
    elseif(host MATCHES "\\?")
        set(rule "it must be a host name only, without a query")
    elseif(host MATCHES "#")
        set(rule "it must be a host name only, without a fragment")
    else()
        string(LENGTH "${host}" length)
        set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
        if(length GREATER 253 OR NOT host MATCHES "^${label}(\\.${label})*$")
            set(rule "it must be a host name: labels of letters, digits and inner hyphens, joined by single dots")
        else()
            string(REPLACE "." ";" labels "${host}")
            foreach(part IN LISTS labels)
                string(LENGTH "${part}" part_length)
                if(part_length GREATER 63)
                    set(rule "it must be a host name: each label at most 63 characters")
                endif()
            endforeach()
        endif()
    endif()
    set(${out} "${rule}" PARENT_SCOPE)
endfunction()

# The rule `path` breaks, or "": segments of letters, digits and - . _ ~ after single slashes,
# which reach the child and the browser as written (no percent sign, query or fragment). A path
# with ".exe" in it would match the detection rule described below whatever the host.
function(support_page_path_rule out path)
    set(rule "")
    string(LENGTH "${path}" length)
    string(TOLOWER "${path}" lower)
    if(NOT path MATCHES "^/")
        set(rule "it must start with /")
    elseif(length GREATER 200)
        set(rule "it must be at most 200 characters")
    elseif(NOT path MATCHES "^(/[A-Za-z0-9._~-]+)+$")
        set(rule "it must be segments of letters, digits and - . _ ~, each after a single /, without a trailing /")
    elseif(path MATCHES "/\\.\\.?(/|$)")
        set(rule "it must hold no . or .. segment")
    elseif(lower MATCHES "\\.exe")
        set(rule "it must not hold \".exe\", which a public detection rule looks for in rundll32's command line "
            "(docs/operations.md, \"What security tools see\")")
    endif()
    set(${out} "${rule}" PARENT_SCOPE)
endfunction()

# What a public detection rule would make of the page's URL with `host`, or "" when none
# singles it out. Elastic's endpoint rule matches rundll32 command lines with "*url.dll*
# FileProtocolHandler*.exe*", whatever the case, and everything after FileProtocolHandler is
# the URL, whose only free part is the host: so the host must not hold ".exe".
function(support_site_host_warning out host)
    set(warning "")
    string(TOLOWER "${host}" lower)
    string(FIND "${lower}" ".exe" at)
    if(at GREATER_EQUAL 0)
        string(CONCAT warning "it holds \".exe\", so every click matches the first half of Elastic's endpoint rule "
            "\"Binary Proxy Execution via Rundll32\" (defense_evasion_binary_proxy_execution_via_rundll32.toml), which "
            "looks for \".exe\" after FileProtocolHandler in rundll32's command line. When rundll32 then starts a "
            "program outside Program Files, such as a browser installed per user, the rule kills that program, and "
            "the page does not open where Elastic Defend protects the machine. The host is kept. See "
            "docs/operations.md, \"What security tools see\"")
    endif()
    set(${out} "${warning}" PARENT_SCOPE)
endfunction()

# Says the warning for `host`, if there is one: called once per configure step.
function(warn_about_support_site_host host)
    support_site_host_warning(warning "${host}")
    if(NOT warning STREQUAL "")
        message(WARNING "SUPPORT_SITE_HOST \"${host}\": ${warning}.")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(DEFINED SUPPORT_SITE_HOST OR NOT DEFINED SUPPORT_PAGE_PATH)
        check_setting(SUPPORT_SITE_HOST support_site_host_rule "${SUPPORT_SITE_HOST}")
        warn_about_support_site_host("${SUPPORT_SITE_HOST}")
    endif()
    if(DEFINED SUPPORT_PAGE_PATH)
        check_setting(SUPPORT_PAGE_PATH support_page_path_rule "${SUPPORT_PAGE_PATH}")
    endif()
endif()
