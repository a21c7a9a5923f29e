# Builds one MSI package, byte for byte the same for the same inputs wherever and whenever it
# is built:
#   cmake -DPACKAGE_SOURCE=x.wxs -DPACKAGE=x.msi -DUPGRADE_CODE=XXXXXXXX-XXXX-... -DSOURCE_DIR=...
#         "-DPACKAGE_FILES=a.exe;b.ico;..." -DORGANISATION_NAME=... -DCODE_PAGE=1252 -DLANGUAGE=en_US
#         -P BuildPackage.cmake
# CODE_PAGE is the Windows code page that the database and the summary information are stored
# in (cmake/OrganisationName.cmake chose it as one that holds the organisation's name), and
# LANGUAGE a language whose ANSI code page it is.
#
# wixl takes the package's dates from the clock and a random package code, and the cabinet
# keeps each file's modification time. So the files are staged with the source's time (the
# SOURCE_DATE_EPOCH convention: that variable if set, else the time of the commit the sources
# come from, as release/commit-time reads it), wixl runs with the clock stopped at that time in
# UTC, and the package code is then set to one derived from everything that went into the
# package. A package that differs in any input, and so in any byte, gets another code, as
# Windows Installer requires; it is also another product (its product code is derived the same way), which replaces an installed one
# of the same upgrade code and the same or a lower version.
#
# wixl writes its strings in the code page of the language in WINDOWS_LANGUAGE (the build
# machine's locale otherwise), marks the database as of no code page and stores the summary
# information's strings as UTF-8. So it runs with LANGUAGE, and packaging/package-tables then
# marks the database as of CODE_PAGE, rewrites the summary's strings in CODE_PAGE and reads the
# publisher back to prove it survived. Any failure leaves no package: the package is made in a
# staging folder and moved into place only at the end.
#
# What wixl cannot write, package-tables writes after it (release/launcher_release/msi_tables.py
# holds the rules): the Upgrade row's inclusive maximum, RemoveExistingProducts inside the
# installation's transaction, the rows of a search for an installed component (ComponentSearch),
# the search properties made secure, and a short name for every file, folder and shortcut.
cmake_minimum_required(VERSION 3.25)
foreach(setting PACKAGE_SOURCE PACKAGE UPGRADE_CODE SOURCE_DIR PACKAGE_FILES ORGANISATION_NAME CODE_PAGE LANGUAGE)
    if(NOT DEFINED ${setting})
        message(FATAL_ERROR "BuildPackage.cmake needs -D${setting}=...")
    endif()
endforeach()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    if(NOT epoch MATCHES "^[0-9]+$")
        message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${epoch}\": it must be a time in whole seconds since 1970, "
            "such as 1700000000.")
    endif()
else()
    # The archival file of a source archive, else the checkout's last commit (release/commit-time).
    execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../release/commit-time" "${SOURCE_DIR}"
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE reason RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
        string(REGEX REPLACE "^commit-time: " "" reason "${reason}")
        string(STRIP "${reason}" reason)
        message(FATAL_ERROR "The package's date is the time of the commit its sources come from, which "
            "cannot be read: ${reason}")
    endif()
endif()
# Stops the build, leaving no package and no staging folder.
function(fail)
    file(REMOVE_RECURSE "${staging}")
    message(FATAL_ERROR ${ARGN})
endfunction()
set(staging "${PACKAGE}.staging")

execute_process(COMMAND date -u -d @${epoch} "+%Y-%m-%d %H:%M:%S" OUTPUT_VARIABLE stopped_clock
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# A package of earlier inputs would not be this one: it goes first.
file(REMOVE "${PACKAGE}")
# The files go into the staging folder under their own names, which the package source uses.
file(REMOVE_RECURSE "${staging}")
file(MAKE_DIRECTORY "${staging}")
file(SHA256 "${PACKAGE_SOURCE}" inputs)
set(staged "${staging}/package.wxs")
configure_file("${PACKAGE_SOURCE}" "${staged}" COPYONLY)
# wixl knows no ComponentSearch (WiX's search for an installed component by its GUID): each one
# is taken out of the staged source here, and its rows are written after wixl.
set(tables ${CMAKE_CURRENT_LIST_DIR}/package-tables)
execute_process(COMMAND ${tables} take-searches "${staged}" "${staging}/component-searches.txt" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    fail("${PACKAGE_SOURCE} cannot be packaged as it is (see above)")
endif()
foreach(input IN LISTS PACKAGE_FILES)
    get_filename_component(name "${input}" NAME)
    file(SHA256 "${input}" digest)
    string(APPEND inputs ";${name}=${digest}")
    configure_file("${input}" "${staging}/${name}" COPYONLY)
    list(APPEND staged "${staging}/${name}")
endforeach()
execute_process(COMMAND touch -d @${epoch} ${staged} COMMAND_ERROR_IS_FATAL ANY)
string(UUID package_code NAMESPACE "${UPGRADE_CODE}" NAME "package;${inputs}" TYPE SHA1 UPPER)
string(UUID product_code NAMESPACE "${UPGRADE_CODE}" NAME "product;${inputs}" TYPE SHA1 UPPER)

# The clock is stopped by libfaketime itself, preloaded: the faketime command would share its
# clock through named shared memory that a build ended by a signal leaves behind, and a later
# faketime that happens to get the same process id then fails.
file(GLOB libfaketime /usr/lib/*/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1)
if(NOT libfaketime)
    fail("libfaketime is missing (Debian's faketime package brings it)")
endif()
list(GET libfaketime 0 libfaketime)
set(stopped env TZ=UTC WINDOWS_LANGUAGE=${LANGUAGE} LD_PRELOAD=${libfaketime} "FAKETIME=${stopped_clock}")
execute_process(COMMAND ${stopped} wixl --arch x64 -D ProductCode=${product_code} --output package.msi package.wxs
    WORKING_DIRECTORY "${staging}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    fail("wixl could not build ${PACKAGE} from ${PACKAGE_SOURCE}")
endif()
# What wixl cannot write, and the code page, are written after it (package-tables says why,
# step by step), under the stopped clock; the publisher is then read back in CODE_PAGE.
execute_process(COMMAND ${stopped} ${tables} finish "${staging}" ${CODE_PAGE} "${ORGANISATION_NAME}"
    "${staging}/component-searches.txt" ${package_code} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    fail("The tables of ${PACKAGE} could not be completed after wixl (see above)")
endif()
file(RENAME "${staging}/package.msi" "${PACKAGE}")
file(REMOVE_RECURSE "${staging}")
