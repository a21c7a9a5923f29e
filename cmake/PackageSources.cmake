# Writes the two MSI package sources (per machine and per user) for one set of settings:
#   write_package_sources(OUTPUT_DIR TEMPLATE_DIR)
# with SUPPORT_SITE_HOST, SUPPORT_PAGE_PATH, ORGANISATION_NAME (already checked) and
# PACKAGE_VERSION set, and sets SUPPORT_PAGE_URL, ORGANISATION_FOLDER, ORGANISATION_CODE_PAGE,
# ORGANISATION_LANGUAGE, PER_MACHINE_UPGRADE_CODE, PER_USER_UPGRADE_CODE, PER_MACHINE_SOURCE and
# PER_USER_SOURCE in the caller's scope.
#
# Also runs as a script, to package other settings than the build tree's (the install test's
# upgrades do):
#   cmake -DSUPPORT_SITE_HOST=... -DSUPPORT_PAGE_PATH=... -DORGANISATION_NAME=... -DPACKAGE_VERSION=...
#         -DOUTPUT_DIR=... -P PackageSources.cmake
# which writes OUTPUT_DIR/package-sources.sh: the settings that packaging/build-package reads and
# that differ from one set of settings to another.
#
# Each scope has its own upgrade code, which never changes and is the same for every
# organisation, so that any package of a scope replaces the installed one of that scope
# (packaging/build-package lets a package of the same version do so too), an organisation's
# new name included. The product code follows from everything that goes into a package
# (build-package derives it), so a package of other settings is another product.
# docs/operations.md, "Upgrades and detection", says what follows for deployments.
# Each component's GUID is derived from what it installs and where: two packages that install
# to the same place share a component, and two install folders never do, so removing a package
# removes everything it installed.
include(${CMAKE_CURRENT_LIST_DIR}/OrganisationName.cmake)

set(PER_MACHINE_UPGRADE_CODE 88E04021-302A-4935-B609-BC70896B41B8)
set(PER_USER_UPGRADE_CODE F5FD0C86-3393-4975-A98E-48174DDBCABA)

# A GUID for the component of `scope` (PER_MACHINE or PER_USER) that installs `what`.
function(_component_guid out scope what)
    # Windows compares paths and registry keys without regard to case.
    string(TOLOWER "${what}" what)
    string(UUID guid NAMESPACE ${${scope}_UPGRADE_CODE} NAME "component;${what}" TYPE SHA1 UPPER)
    set(${out} ${guid} PARENT_SCOPE)
endfunction()

# `text` as an XML attribute value in double quotes; the name check has refused < > and ".
function(_xml_attribute out text)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "'" "&apos;" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# `text` quoted for a POSIX shell, as the settings files that packaging/build-package reads hold it.
function(shell_quote out text)
    string(REPLACE "'" "'\\''" text "${text}")
    set(${out} "'${text}'" PARENT_SCOPE)
endfunction()

macro(write_package_sources output_dir template_dir)
    organisation_folder(ORGANISATION_FOLDER "${ORGANISATION_NAME}")
    organisation_code_page(ORGANISATION_CODE_PAGE ORGANISATION_LANGUAGE "${ORGANISATION_NAME}")
    set(SUPPORT_PAGE_URL "https://${SUPPORT_SITE_HOST}${SUPPORT_PAGE_PATH}")

    # The registry key is MSI formatted text, where "[" and "]" enclose a property's name: each
    # is written as its escape, so that the key holds the name as it is. The folder and the
    # publisher are plain text.
    string(ASCII 1 open)
    string(ASCII 2 close)
    string(REPLACE "[" "${open}" key "Software\\${ORGANISATION_NAME}\\Remote Support")
    string(REPLACE "]" "${close}" key "${key}")
    string(REPLACE "${open}" "[\\[]" key "${key}")
    string(REPLACE "${close}" "[\\]]" key "${key}")
    _xml_attribute(ORGANISATION_NAME_XML "${ORGANISATION_NAME}")
    _xml_attribute(ORGANISATION_FOLDER_XML "${ORGANISATION_FOLDER}")
    _xml_attribute(REGISTRY_KEY_XML "${key}")

    set(machine_folder "[ProgramFiles64Folder]${ORGANISATION_FOLDER}")
    _component_guid(LAUNCHER_GUID PER_MACHINE
        "Launcher;${machine_folder}\\support-page-launcher.exe;[ProgramMenuFolder]Remote Support.lnk")
    # The per-user package looks for this component to refuse to install beside it.
    set(PER_MACHINE_LAUNCHER_GUID ${LAUNCHER_GUID})
    _component_guid(LICENCE_GUID PER_MACHINE
        "Licence;${machine_folder}\\LICENSE;${machine_folder}\\THIRD-PARTY-NOTICES.txt")
    set(UPGRADE_CODE ${PER_MACHINE_UPGRADE_CODE})
    set(PER_MACHINE_SOURCE ${output_dir}/support-page-launcher.wxs)
    configure_file(${template_dir}/support-page-launcher.wxs.in ${PER_MACHINE_SOURCE} @ONLY)

    set(user_folder "[LocalAppDataFolder]Programs\\${ORGANISATION_FOLDER}")
    _component_guid(USER_PROGRAMS_FOLDER_GUID PER_USER
        "UserProgramsFolder;[LocalAppDataFolder]Programs;HKCU\\${key}\\ProgramsFolder")
    _component_guid(LAUNCHER_GUID PER_USER
        "Launcher;${user_folder}\\support-page-launcher.exe;${user_folder}\\LICENSE;${user_folder}\\THIRD-PARTY-NOTICES.txt;[ProgramMenuFolder]Remote Support.lnk;HKCU\\${key}\\Launcher")
    set(UPGRADE_CODE ${PER_USER_UPGRADE_CODE})
    set(PER_USER_SOURCE ${output_dir}/support-page-launcher-per-user.wxs)
    configure_file(${template_dir}/support-page-launcher-per-user.wxs.in ${PER_USER_SOURCE} @ONLY)
endmacro()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    foreach(setting SUPPORT_SITE_HOST SUPPORT_PAGE_PATH ORGANISATION_NAME PACKAGE_VERSION OUTPUT_DIR)
        if(NOT DEFINED ${setting})
            message(FATAL_ERROR "PackageSources.cmake needs -D${setting}=...")
        endif()
    endforeach()
    include(${CMAKE_CURRENT_LIST_DIR}/SupportSiteHost.cmake)
    check_setting(SUPPORT_SITE_HOST support_site_host_rule "${SUPPORT_SITE_HOST}")
    check_setting(SUPPORT_PAGE_PATH support_page_path_rule "${SUPPORT_PAGE_PATH}")
    check_setting(ORGANISATION_NAME organisation_name_rule "${ORGANISATION_NAME}")
    write_package_sources("${OUTPUT_DIR}" "${CMAKE_CURRENT_LIST_DIR}/../packaging")
    set(settings "")
    foreach(name SUPPORT_PAGE_URL ORGANISATION_NAME ORGANISATION_FOLDER ORGANISATION_CODE_PAGE
            ORGANISATION_LANGUAGE PER_MACHINE_SOURCE PER_USER_SOURCE)
        shell_quote(value "${${name}}")
        string(APPEND settings "${name}=${value}\n")
    endforeach()
    file(WRITE "${OUTPUT_DIR}/package-sources.sh" "${settings}")
endif()
