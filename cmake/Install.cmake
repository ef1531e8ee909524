# What `cmake --install` puts where, in GNU folders and three components: "cli" (vorkal-cli,
# its manual page and completion), "window" (vorkal and the desktop files) and "doc" (the
# copyright and changelog). `cpack -G DEB` packs them all into one Debian package.
include(GNUInstallDirs)

set(VORKAL_MAINTAINER "The VORKAL developers <vorkal@users.noreply.github.com>"
    CACHE STRING "Name <address> of the Debian package's maintainer")

install(TARGETS vorkal-cli COMPONENT cli)

# The library: libvorkal.so.0 in "library"; the header, the link name, libvorkal.a, vorkal.pc
# and the CMake package (find_package(vorkal), target vorkal::vorkal) in "dev". Installed only
# when asked for by component (cmake --install BUILD --component library, then dev) until
# they have packages of their own: the programs' package must not carry a library.
set_target_properties(vorkal_shared PROPERTIES EXPORT_NAME vorkal)
set_target_properties(vorkal_static PROPERTIES EXPORT_NAME vorkal_static)
install(TARGETS vorkal_shared EXPORT vorkalTargets
        LIBRARY COMPONENT library NAMELINK_COMPONENT dev EXCLUDE_FROM_ALL
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS vorkal_static EXPORT vorkalTargets ARCHIVE COMPONENT dev EXCLUDE_FROM_ALL)
install(FILES include/vorkal/vorkal.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vorkal COMPONENT dev EXCLUDE_FROM_ALL)
configure_file(cmake/vorkal.pc.in vorkal.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vorkal.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev
        EXCLUDE_FROM_ALL)
include(CMakePackageConfigHelpers)
set(VORKAL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorkal)
install(EXPORT vorkalTargets NAMESPACE vorkal:: DESTINATION ${VORKAL_CMAKE_DIR} COMPONENT dev EXCLUDE_FROM_ALL)
configure_package_config_file(cmake/vorkalConfig.cmake.in vorkalConfig.cmake INSTALL_DESTINATION ${VORKAL_CMAKE_DIR})
write_basic_package_version_file(vorkalConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vorkalConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/vorkalConfigVersion.cmake
        DESTINATION ${VORKAL_CMAKE_DIR} COMPONENT dev EXCLUDE_FROM_ALL)

# Manual pages and completions come from data/ when they exist, so adding one needs no change here.
file(GLOB VORKAL_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/man/*.1)
file(GLOB VORKAL_COMPLETIONS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/completion/*)
set(VORKAL_GZIPPED)
foreach(Page IN LISTS VORKAL_MAN_PAGES)
    get_filename_component(Name ${Page} NAME)
    set(Component cli)
    if(Name STREQUAL "vorkal.1")
        if(NOT VORKAL_BUILD_GUI)
            continue()
        endif()
        set(Component window)
    endif()
    # -n: no name or time stamp inside, so the package is the same whenever it is built.
    add_custom_command(OUTPUT man/${Name}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory man
        COMMAND sh -c "gzip -9n <\"$0\" >\"$1\"" ${Page} man/${Name}.gz
        DEPENDS ${Page} VERBATIM)
    list(APPEND VORKAL_GZIPPED ${CMAKE_CURRENT_BINARY_DIR}/man/${Name}.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${Name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT ${Component})
endforeach()
install(FILES ${VORKAL_COMPLETIONS} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT cli)

# The copyright file takes its notice and licence text from LICENSE, in the Debian format.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE Licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" Unused "${Licence}")
set(VORKAL_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${Licence}" "Permission is hereby granted" Start)
string(SUBSTRING "${Licence}" ${Start} -1 Licence)
string(STRIP "${Licence}" Licence)
string(REPLACE "\n\n" "\n.\n" Licence "${Licence}")
string(REPLACE "\n" "\n " VORKAL_LICENSE_TEXT " ${Licence}")
configure_file(data/debian/copyright.in copyright @ONLY)

# The changelog's date of the release, in RFC 5322 form; the weekday by Sakamoto's method.
string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" Unused "${VORKAL_RELEASE_DATE}")
math(EXPR Year "${CMAKE_MATCH_1}")
math(EXPR Month "${CMAKE_MATCH_2}")
math(EXPR Day "${CMAKE_MATCH_3}")
set(MonthOffsets 0 3 2 5 0 3 5 1 4 6 2 4)
set(MonthNames Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(DayNames Sun Mon Tue Wed Thu Fri Sat)
math(EXPR MonthIndex "${Month} - 1")
list(GET MonthOffsets ${MonthIndex} Offset)
list(GET MonthNames ${MonthIndex} MonthName)
if(Month LESS 3)
    math(EXPR Year "${Year} - 1")
endif()
math(EXPR Weekday "(${Year} + ${Year} / 4 - ${Year} / 100 + ${Year} / 400 + ${Offset} + ${Day}) % 7")
list(GET DayNames ${Weekday} DayName)
set(VORKAL_RELEASE_TIME "${DayName}, ${Day} ${MonthName} ${CMAKE_MATCH_1} 00:00:00 +0000")
configure_file(data/debian/changelog.in changelog @ONLY)
add_custom_command(OUTPUT changelog.gz
    COMMAND sh -c "gzip -9n <changelog >changelog.gz"
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog VERBATIM)
list(APPEND VORKAL_GZIPPED ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_target(vorkal_gzipped ALL DEPENDS ${VORKAL_GZIPPED})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)

if(VORKAL_BUILD_GUI)
    install(TARGETS vorkal COMPONENT window)
    install(FILES data/vorkal.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
    install(FILES data/vorkal-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME vorkal.xml
            COMPONENT window)
    install(DIRECTORY data/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT window)
    install(FILES data/icons/vorkal.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            COMPONENT window)
    install(FILES data/icons/application-x-vorkal.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/mimetypes COMPONENT window)
    # The screenshot is data/screenshots/main-window.png, as the published repository serves it.
    set(VORKAL_SCREENSHOT_URL "https://raw.githubusercontent.com/vorkal/vorkal/main/data/screenshots")
    configure_file(data/io.github.vorkal.Vorkal.metainfo.xml.in io.github.vorkal.Vorkal.metainfo.xml @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/io.github.vorkal.Vorkal.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)
endif()

if(NOT PROJECT_IS_TOP_LEVEL)
    return()
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_CONTACT "${VORKAL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION
    "VORKAL compresses one file at a time into a .vkl container that keeps
the file's name, size and CRC-32, and restores it. The file goes through
an optional block transform and a long-match layer into a context model
that predicts each bit from the bytes before it.

This package holds the window program vorkal, which opens .vkl files
from the desktop, and the command-line tool vorkal-cli, which
compresses, restores, tests and lists many files.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The MIME, desktop and icon databases are updated by the triggers of shared-mime-info,
# desktop-file-utils and hicolor-icon-theme on their folders: no maintainer scripts needed.
if(VORKAL_BUILD_GUI)
    # Qt loads the SVG image plugin at run time, so no library names it: the tool-bar pictures need it.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS libqt6svg6)
    # Without it no desktop database names vorkal.desktop as the program for .vkl files.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS desktop-file-utils)
endif()
include(CPack)
