# The build settings kept in the CMake cache, the rows of cmake/settings.table whose KIND is kept:
#   use_settings(WHERE)
# makes each kept setting whose USED BY begins with WHERE (image: the top CMakeLists.txt,
# packages: packaging/CMakeLists.txt) a cache setting, as use_setting does, with the table's
# type, default, rule and help text.
#   use_setting(NAME TYPE DEFAULT DOC RULE_FUNCTION)
# makes NAME a cache setting with these guarantees:
# - a value given empty (-DNAME=) brings back DEFAULT;
# - a value that RULE_FUNCTION refuses stops the configure step with the rule it broke, and the
#   cache keeps the last accepted value: CMake writes the cache even when the configure step
#   fails, so the refused value is put back before it stops, and the next build uses the last
#   good one.
# RULE_FUNCTION(OUT VALUE) sets OUT to the rule VALUE breaks, or to "".
function(use_setting name type default doc rule_function)
    set(${name} "${default}" CACHE ${type} "${doc}")
    set(value "$CACHE{${name}}")
    if(value STREQUAL "")
        set(value "${default}")
        set(${name} "${default}" CACHE ${type} "${doc}" FORCE)
    endif()
    cmake_language(CALL ${rule_function} rule "${value}")
    if(NOT rule STREQUAL "")
        set(previous "${default}")
        if(DEFINED CACHE{${name}_ACCEPTED})
            set(previous "$CACHE{${name}_ACCEPTED}")
        endif()
        set(${name} "${previous}" CACHE ${type} "${doc}" FORCE)
        message(FATAL_ERROR "${name} \"${value}\" is not accepted: ${rule}.\n"
            "Nothing was built; the setting stays \"${previous}\".")
    endif()
    set(${name}_ACCEPTED "${value}" CACHE INTERNAL "The last accepted ${name}")
    set(${name} "${value}" PARENT_SCOPE)
endfunction()

set(SETTINGS_TABLE ${CMAKE_CURRENT_LIST_DIR}/settings.table)
if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SETTINGS_TABLE})
endif()

# settings_table(OUT KIND): the names of the table's rows of KIND (kept or run), in its order;
# each row's fields are then in SETTING_<NAME>_TYPE, _DEFAULT, _RULE, _USED_BY (a list) and _HELP.
macro(settings_table out kind)
    set(${out} "")
    file(STRINGS ${SETTINGS_TABLE} _rows REGEX "^[A-Z]")
    foreach(_row IN LISTS _rows)
        if(NOT _row MATCHES "^([A-Z0-9_]+)\\|(kept|run)\\|([A-Z]*)\\|([^|]*)\\|([^|]*)\\|([a-z ]+)\\|(.+)$")
            message(FATAL_ERROR "${SETTINGS_TABLE}: a row is not NAME|KIND|TYPE|DEFAULT|RULE|USED BY|HELP: ${_row}")
        endif()
        if(CMAKE_MATCH_2 STREQUAL "${kind}")
            list(APPEND ${out} ${CMAKE_MATCH_1})
            set(SETTING_${CMAKE_MATCH_1}_TYPE "${CMAKE_MATCH_3}")
            set(SETTING_${CMAKE_MATCH_1}_DEFAULT "${CMAKE_MATCH_4}")
            set(SETTING_${CMAKE_MATCH_1}_RULE "${CMAKE_MATCH_5}")
            string(REPLACE " " ";" SETTING_${CMAKE_MATCH_1}_USED_BY "${CMAKE_MATCH_6}")
            set(SETTING_${CMAKE_MATCH_1}_HELP "${CMAKE_MATCH_7}")
        endif()
    endforeach()
endmacro()

macro(use_settings where)
    settings_table(_kept kept)
    foreach(_name IN LISTS _kept)
        list(GET SETTING_${_name}_USED_BY 0 _first)
        if(_first STREQUAL "${where}")
            use_setting(${_name} ${SETTING_${_name}_TYPE} "${SETTING_${_name}_DEFAULT}" "${SETTING_${_name}_HELP}"
                ${SETTING_${_name}_RULE})
        endif()
    endforeach()
endmacro()

# Stops the configure step when VALUE of the setting NAME breaks the rule RULE_FUNCTION names.
function(check_setting name rule_function value)
    cmake_language(CALL ${rule_function} rule "${value}")
    if(NOT rule STREQUAL "")
        message(FATAL_ERROR "${name} \"${value}\" is not accepted: ${rule}.")
    endif()
endfunction()
