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
# SOURCE_DATE_EPOCH convention: that variable if set, else the time of the checkout's last
# commit), wixl runs with the clock stopped at that time in UTC, and the package code is then
# set to one derived from everything that went into the package. A package that differs in
# any input, and so in any byte, gets another code, as Windows Installer requires; it is also
# another product (its product code is derived the same way), which replaces an installed one
# of the same upgrade code and the same or a lower version.
#
# wixl writes its strings in the code page of the language in WINDOWS_LANGUAGE (the build
# machine's locale otherwise), marks the database as of no code page and stores the summary
# information's strings as UTF-8. So it runs with LANGUAGE, the database is then marked as of
# CODE_PAGE, the summary's strings are rewritten in CODE_PAGE, and the publisher is read back
# to prove it survived. Any failure leaves no package: the package is made in a staging folder
# and moved into place only at the end.
#
# What wixl cannot write is written after it, each step explained where it is made: the
# Upgrade row's inclusive maximum, RemoveExistingProducts inside the installation's transaction,
# the rows of a search for an installed component (ComponentSearch), the search properties made
# secure, and a short name for every file, folder and shortcut.
cmake_minimum_required(VERSION 3.25)
foreach(setting PACKAGE_SOURCE PACKAGE UPGRADE_CODE SOURCE_DIR PACKAGE_FILES ORGANISATION_NAME CODE_PAGE LANGUAGE)
    if(NOT DEFINED ${setting})
        message(FATAL_ERROR "BuildPackage.cmake needs -D${setting}=...")
    endif()
endforeach()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
    execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${epoch}\": it must be a time in whole seconds since 1970, "
        "such as 1700000000.")
elseif(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "The package's date comes from the last commit of ${SOURCE_DIR}, which is not a git "
        "checkout (a source archive?). Give the time of the commit these sources come from, in seconds since "
        "1970: make msi SOURCE_DATE_EPOCH=N. In an archive made by git archive every file has that time: "
        "make msi SOURCE_DATE_EPOCH=$(stat -c %Y Makefile). README.md, \"Building from a source archive\", "
        "says more.")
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
# wixl knows no ComponentSearch (WiX's search for an installed component by its GUID): each one,
# in the form <Property Id="P"><ComponentSearch Id="S" Guid="G" Type="file|directory"/></Property>,
# is taken out of the staged source here, and its rows are written after wixl.
file(READ "${staged}" source)
set(space "[ \t\r\n]*")
string(REGEX MATCHALL "<Property Id=\"[A-Z][A-Z0-9_]*\">${space}<ComponentSearch Id=\"[A-Za-z_][A-Za-z0-9_.]*\" \
Guid=\"[0-9A-Fa-f-]+\" Type=\"(file|directory)\"/>${space}</Property>" component_searches "${source}")
foreach(search IN LISTS component_searches)
    string(REPLACE "${search}" "" source "${source}")
endforeach()
if(source MATCHES "<ComponentSearch")
    fail("${PACKAGE_SOURCE} has a ComponentSearch in another form than <Property Id=\"P\"><ComponentSearch Id=\"S\" "
        "Guid=\"G\" Type=\"file\"/></Property>, the one packaging/BuildPackage.cmake takes out of the source for wixl")
endif()
file(WRITE "${staged}" "${source}")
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
# msibuild imports tables from text files; a table of the name _ForceCodepage sets the code page.
file(WRITE "${staging}/_ForceCodepage.idt" "\r\n\r\n${CODE_PAGE}\t_ForceCodepage\r\n")
# wixl cannot mark the upgrade's maximum version as included (WiX's AllowSameVersionUpgrades):
# its row gets that attribute (msidbUpgradeAttributesVersionMaxInclusive, 512) here, so that a
# package of other settings and the same version replaces the installed one.
execute_process(COMMAND msiinfo export package.msi Upgrade WORKING_DIRECTORY "${staging}"
    OUTPUT_VARIABLE upgrade RESULT_VARIABLE status)
string(REPLACE "\r" "" upgrade "${upgrade}")
string(REGEX REPLACE "\t1\t\tWIX_UPGRADE_DETECTED\n" "\t513\t\tWIX_UPGRADE_DETECTED\n" marked "${upgrade}")
if(NOT status EQUAL 0 OR marked STREQUAL upgrade)
    fail("${PACKAGE_SOURCE} has no upgrade row of the expected form (MajorUpgrade)")
endif()
file(WRITE "${staging}/Upgrade.idt" "${marked}")
foreach(table _ForceCodepage Upgrade)
    execute_process(COMMAND ${stopped} msibuild package.msi -i ${table}.idt
        WORKING_DIRECTORY "${staging}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        fail("msibuild could not import the ${table} table into ${PACKAGE}")
    endif()
endforeach()

# The rest is changed through msibuild, after the code page is set, so that the tables are read
# and written in CODE_PAGE.
# table_text(TABLE VARIABLE): the table as msiinfo exports it, with its lines ended by \n alone.
function(table_text table variable)
    execute_process(COMMAND msiinfo export package.msi ${table} WORKING_DIRECTORY "${staging}"
        OUTPUT_VARIABLE text RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        fail("msiinfo cannot read the ${table} table of ${PACKAGE}")
    endif()
    string(REPLACE "\r" "" text "${text}")
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()
# sql(STATEMENT): runs one SQL statement on the package (given as one argument, semicolons and all).
function(sql statement)
    execute_process(COMMAND ${stopped} msibuild package.msi -q "${statement}"
        WORKING_DIRECTORY "${staging}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        fail("msibuild could not run \"${statement}\" on ${PACKAGE}")
    endif()
endfunction()

# RemoveExistingProducts goes right after InstallInitialize (wixl puts it after InstallValidate),
# so that removing the installed product and installing this one are one transaction: a failed
# upgrade is rolled back to the installed product, where before it left neither. It stays ahead
# of the new files rather than after them (after InstallExecute or InstallFinalize), because
# installing over the old product first would leave the replacing to the file rules: the
# launcher has no version resource, and an unversioned file that looks changed since it was
# installed is kept, so a package for another host could leave the old launcher in place. The
# product code changes with every input, so each upgrade is a major upgrade, and the three
# small files are copied anew.
table_text(InstallExecuteSequence sequence)
if(NOT sequence MATCHES "\nInstallInitialize\t\t1500\n" OR NOT sequence MATCHES "\nRemoveExistingProducts\t\t1401\n"
        OR sequence MATCHES "\t1501\n")
    fail("wixl wrote another InstallExecuteSequence than packaging/BuildPackage.cmake expects: RemoveExistingProducts "
        "at 1401, InstallInitialize at 1500 and nothing at 1501")
endif()
sql("UPDATE `InstallExecuteSequence` SET `Sequence` = 1501 WHERE `Action` = 'RemoveExistingProducts'")

# The component searches taken out of the source: a CompLocator row each, and AppSearch in both
# sequences where wixl, having no search of its own to run, left it out.
if(component_searches)
    sql("CREATE TABLE `CompLocator` (`Signature_` CHAR(72) NOT NULL, `ComponentId` CHAR(38) NOT NULL, \
`Type` SHORT PRIMARY KEY `Signature_`)")
    foreach(search IN LISTS component_searches)
        string(REGEX MATCH "Id=\"([^\"]*)\".*Id=\"([^\"]*)\" Guid=\"([^\"]*)\" Type=\"([a-z]*)\"" _ "${search}")
        set(property ${CMAKE_MATCH_1})
        set(signature ${CMAKE_MATCH_2})
        string(TOUPPER "{${CMAKE_MATCH_3}}" component)
        # msidbLocatorTypeDirectory 0, msidbLocatorTypeFileName 1: what the component's key path is.
        if(CMAKE_MATCH_4 STREQUAL "file")
            set(type 1)
        else()
            set(type 0)
        endif()
        sql("INSERT INTO `CompLocator` (`Signature_`, `ComponentId`, `Type`) \
VALUES ('${signature}', '${component}', ${type})")
        sql("INSERT INTO `AppSearch` (`Property`, `Signature_`) VALUES ('${property}', '${signature}')")
    endforeach()
    foreach(table InstallUISequence InstallExecuteSequence)
        table_text(${table} sequence)
        if(NOT sequence MATCHES "\nAppSearch\t")
            sql("INSERT INTO `${table}` (`Action`, `Sequence`) VALUES ('AppSearch', 50)")
        endif()
    endforeach()
endif()
# What a search finds decides a launch condition: each property it sets is secure, so that what
# the user's interface sequence found reaches an installation that runs elevated.
table_text(AppSearch searches)
string(REGEX MATCHALL "\n[A-Z][A-Z0-9_]*\t" found "${searches}")
table_text(Property properties)
string(REGEX MATCH "\nSecureCustomProperties\t([^\n]*)\n" _ "${properties}")
set(secure "${CMAKE_MATCH_1}")
foreach(property IN LISTS found)
    string(STRIP "${property}" property)
    if(NOT ";${secure};" MATCHES ";${property};")
        string(APPEND secure ";${property}")
    endif()
endforeach()
string(REGEX REPLACE "^;" "" secure "${secure}")
sql("UPDATE `Property` SET `Value` = '${secure}' WHERE `Property` = 'SecureCustomProperties'")

# Short names. Windows Installer's Filename type wants a short (8.3) name with every long name,
# as SHORT|long, and uses it where long names cannot be (ICE03 checks it). A name that is a
# valid short name already is its own; any other gets up to four letters and digits of its
# stem, upper case, then hexadecimal digits of the SHA-1 of the long name (in UTF-8) up to
# eight characters, and up to three letters and digits of its extension: support-page-launcher.exe
# becomes SUPPxxxx.EXE. It depends on the name alone, so the same name has the same short name
# in every package; should two in one folder meet, the later one in the order of long names
# hashes its name followed by 1, 2, ... until its short name is free there. Each name is the
# third column of its row: the Directory table's DefaultDir (folders), under Directory_Parent;
# the File table's FileName, in its component's folder; the Shortcut table's Name, in its
# Directory_. The root (SourceDir) and the folders Windows Installer names itself (".") have none.
string(ASCII 1 semicolon)
string(ASCII 2 open)
string(ASCII 3 close)
string(ASCII 4 separator)
# rows(TEXT VARIABLE): the rows of an exported table, without its three header lines, as a list
# whose elements hold ; [ and ] encoded (CMake's lists split at the first and group by the others).
function(rows text variable)
    string(REPLACE ";" "${semicolon}" text "${text}")
    string(REPLACE "[" "${open}" text "${text}")
    string(REPLACE "]" "${close}" text "${text}")
    # (REGEX REPLACE would match ^ again where each match ends.)
    string(REGEX MATCH "^[^\n]*\n[^\n]*\n[^\n]*\n(.*[^\n])?\n*$" _ "${text}")
    set(text "${CMAKE_MATCH_1}")
    string(REPLACE "\n" ";" text "${text}")
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()
function(decoded text variable)
    string(REPLACE "${semicolon}" ";" text "${text}")
    string(REPLACE "${open}" "[" text "${text}")
    string(REPLACE "${close}" "]" text "${text}")
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()
# A valid short name: up to eight characters, then up to three after a dot, none of them a space
# or one of . " / \ [ ] : ; | = , + * ? < >.
set(c "[A-Za-z0-9_^$~!#%&'(){}@`-]")
set(short_name "^${c}${c}?${c}?${c}?${c}?${c}?${c}?${c}?(\\.${c}${c}?${c}?)?$")
table_text(Component components)
rows("${components}" components)
foreach(row IN LISTS components)
    string(REGEX MATCH "^([^\t]*)\t[^\t]*\t([^\t]*)\t" _ "${row}")
    set(folder_of_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
set(named "")
foreach(table Directory File Shortcut)
    table_text(${table} text)
    string(REGEX MATCH "^[^\n]*\n[^\n]*\n[^\n]*\n" header_of_${table} "${text}")
    rows("${text}" rows_of_${table})
    foreach(row IN LISTS rows_of_${table})
        string(REGEX MATCH "^([^\t]*)\t([^\t]*)\t([^\t]*)" _ "${row}")
        set(key "${CMAKE_MATCH_1}")
        set(folder "${CMAKE_MATCH_2}")
        set(name "${CMAKE_MATCH_3}")
        if(table STREQUAL "File")
            set(folder "${folder_of_${folder}}")
        endif()
        if(table STREQUAL "Directory" AND (folder STREQUAL "" OR name STREQUAL "."))
            continue()
        endif()
        if(name MATCHES "[|:]")
            fail("${PACKAGE_SOURCE} gives the ${table} ${key} the name \"${name}\": names are written without "
                "short names or source names, which packaging/BuildPackage.cmake adds")
        elseif(name MATCHES "${short_name}")
            string(TOUPPER "${name}" short)
            list(APPEND taken_in_${folder} "${short}")
        else()
            list(APPEND named "${name}${separator}${table}${separator}${key}${separator}${folder}")
        endif()
    endforeach()
endforeach()
list(SORT named)
foreach(entry IN LISTS named)
    string(REPLACE "${separator}" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 table)
    list(GET entry 2 key)
    list(GET entry 3 folder)
    decoded("${name}" long)
    set(stem "${name}")
    set(extension "")
    if(name MATCHES "^(.+)\\.([^.]+)$")
        set(stem "${CMAKE_MATCH_1}")
        set(extension "${CMAKE_MATCH_2}")
    endif()
    string(TOUPPER "${stem}" stem)
    string(REGEX REPLACE "[^A-Z0-9]" "" stem "${stem}")
    string(SUBSTRING "${stem}" 0 4 stem)
    string(LENGTH "${stem}" length)
    math(EXPR digits "8 - ${length}")
    string(TOUPPER "${extension}" extension)
    string(REGEX REPLACE "[^A-Z0-9]" "" extension "${extension}")
    string(SUBSTRING "${extension}" 0 3 extension)
    if(NOT extension STREQUAL "")
        set(extension ".${extension}")
    endif()
    set(salt "")
    set(round 0)
    while(TRUE)
        string(SHA1 hash "${long}${salt}")
        string(TOUPPER "${hash}" hash)
        string(SUBSTRING "${hash}" 0 ${digits} hash)
        set(short "${stem}${hash}${extension}")
        if(NOT short IN_LIST taken_in_${folder})
            break()
        endif()
        math(EXPR round "${round} + 1")
        set(salt "${round}")
    endwhile()
    list(APPEND taken_in_${folder} "${short}")
    set(short_of_${table}_${key} "${short}")
endforeach()
foreach(table Directory File Shortcut)
    set(text "${header_of_${table}}")
    foreach(row IN LISTS rows_of_${table})
        string(REGEX MATCH "^([^\t]*)\t([^\t]*)\t([^\t]*)(.*)$" _ "${row}")
        if(DEFINED short_of_${table}_${CMAKE_MATCH_1})
            set(short "${short_of_${table}_${CMAKE_MATCH_1}}")
            set(row "${CMAKE_MATCH_1}\t${CMAKE_MATCH_2}\t${short}|${CMAKE_MATCH_3}${CMAKE_MATCH_4}")
        endif()
        decoded("${row}" row)
        string(APPEND text "${row}\n")
    endforeach()
    file(WRITE "${staging}/${table}.idt" "${text}")
    execute_process(COMMAND ${stopped} msibuild package.msi -i ${table}.idt
        WORKING_DIRECTORY "${staging}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        fail("msibuild could not import the ${table} table into ${PACKAGE}")
    endif()
endforeach()

# msibuild -s rewrites the subject, author and template with the package code: wixl's, in CODE_PAGE.
execute_process(COMMAND msiinfo suminfo package.msi WORKING_DIRECTORY "${staging}"
    OUTPUT_VARIABLE summary RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    fail("msiinfo cannot read the summary information of ${PACKAGE}")
endif()
foreach(field Subject Author Template)
    string(REGEX MATCH "(^|\n)${field}: ([^\n]*)" line "${summary}")
    execute_process(COMMAND printf %s "${CMAKE_MATCH_2}" COMMAND iconv -f UTF-8 -t CP${CODE_PAGE}
        OUTPUT_VARIABLE ${field} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        fail("The ${field} of ${PACKAGE} cannot be written in code page ${CODE_PAGE}")
    endif()
endforeach()
execute_process(COMMAND ${stopped} msibuild package.msi -s "${Subject}" "${Author}" "${Template}" "{${package_code}}"
    WORKING_DIRECTORY "${staging}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    fail("msibuild could not write the summary information of ${PACKAGE}")
endif()

# The publisher, as Windows Installer will read it in CODE_PAGE.
execute_process(COMMAND msiinfo export package.msi Property WORKING_DIRECTORY "${staging}"
    OUTPUT_VARIABLE properties RESULT_VARIABLE status)
# (execute_process hands the lines over without their carriage returns.)
string(FIND "${properties}" "\nManufacturer\t${ORGANISATION_NAME}\n" at)
if(NOT status EQUAL 0 OR at EQUAL -1)
    fail("The publisher of ${PACKAGE} does not read back as \"${ORGANISATION_NAME}\" in code page ${CODE_PAGE}")
endif()
file(RENAME "${staging}/package.msi" "${PACKAGE}")
file(REMOVE_RECURSE "${staging}")
