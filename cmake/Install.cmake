# What `cmake --install` puts where, in GNU folders and four components, each a Debian package
# of `cpack -G DEB` with its own copyright and changelog: "cli" (vorkal-cli, its manual page
# and completion: vorkal-cli), "window" (vorkal and the desktop files: vorkal), "library"
# (libvorkal.so.0: libvorkal0) and "dev" (the header, libvorkal.a, vorkal.pc and the CMake
# package: libvorkal-dev); with VORKAL_BUILD_PYTHON a fifth, "python" (the module vorkal:
# python3-vorkal). A plain install is all but the Python module, which is asked for by component.
# For the prefix /usr, on Debian, GNUInstallDirs puts the libraries into the multiarch folder
# (lib/x86_64-linux-gnu): the packages are made from such a build (CPackProject.cmake checks).
include(GNUInstallDirs)

set(VORKAL_MAINTAINER "The VORKAL developers <vorkal@users.noreply.github.com>"
    CACHE STRING "Name <address> of the Debian package's maintainer")
# The packages' version: the program's, then the Debian revision of its packaging.
set(VORKAL_DEBIAN_REVISION 1)
set(VORKAL_DEBIAN_VERSION ${PROJECT_VERSION}-${VORKAL_DEBIAN_REVISION})

install(TARGETS vorkal-cli COMPONENT cli)

# The library: libvorkal.so.0 in "library"; the header, the link name, libvorkal.a, vorkal.pc
# and the CMake package (find_package(vorkal), targets vorkal::vorkal and vorkal::vorkal_static)
# in "dev".
set_target_properties(vorkal_shared PROPERTIES EXPORT_NAME vorkal)
set_target_properties(vorkal_static PROPERTIES EXPORT_NAME vorkal_static)
install(TARGETS vorkal_shared EXPORT vorkalTargets LIBRARY COMPONENT library NAMELINK_COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS vorkal_static EXPORT vorkalTargets ARCHIVE COMPONENT dev)
# A stripping install (cpack's) strips libvorkal.a of its debug information as well, as Debian
# strips its static libraries.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --enable-deterministic-archives
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:vorkal_static>\"
                    COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT dev)
install(FILES include/vorkal/vorkal.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vorkal COMPONENT dev)
install(FILES doc/api.md doc/format.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libvorkal-dev COMPONENT dev)
# What a static link adds to -lvorkal: the libraries that the C++ compiler links and the C
# compiler does not (the C++ runtime, libm), and the threads' flag, if the C library needs one.
set(VORKAL_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_ITEM VORKAL_CXX_RUNTIME ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_DUPLICATES VORKAL_CXX_RUNTIME)
list(TRANSFORM VORKAL_CXX_RUNTIME PREPEND -l OUTPUT_VARIABLE VORKAL_STATIC_LIBS)
list(APPEND VORKAL_STATIC_LIBS ${CMAKE_THREAD_LIBS_INIT})
list(JOIN VORKAL_STATIC_LIBS " " VORKAL_STATIC_LIBS)
# vorkal.pc names the prefix it is installed into, which is known only then: /usr from cpack,
# DIR from cmake --install BUILD --prefix DIR (a staging DESTDIR is not part of it).
set(VORKAL_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
configure_file(cmake/vorkal.pc.in vorkal.pc.in @ONLY)
install(CODE "configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/vorkal.pc.in\" \"${CMAKE_CURRENT_BINARY_DIR}/installed/vorkal.pc\" @ONLY)
file(INSTALL \"${CMAKE_CURRENT_BINARY_DIR}/installed/vorkal.pc\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")"
        COMPONENT dev)
include(CMakePackageConfigHelpers)
set(VORKAL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorkal)
install(EXPORT vorkalTargets NAMESPACE vorkal:: DESTINATION ${VORKAL_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/vorkalConfig.cmake.in vorkalConfig.cmake INSTALL_DESTINATION ${VORKAL_CMAKE_DIR})
write_basic_package_version_file(vorkalConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vorkalConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/vorkalConfigVersion.cmake
        DESTINATION ${VORKAL_CMAKE_DIR} COMPONENT dev)

# The Python module in "python": vorkal.py, its stubs and _vorkal.abi3.so (the stable ABI, so
# any Python 3 from 3.11 on loads it) in Debian's folder for modules of every Python 3.
if(VORKAL_BUILD_PYTHON)
    set(VORKAL_PYTHON_DIR lib/python3/dist-packages CACHE STRING
        "Where the Python module is installed, below the prefix")
    install(TARGETS vorkal_python LIBRARY DESTINATION ${VORKAL_PYTHON_DIR} COMPONENT python EXCLUDE_FROM_ALL)
    install(FILES python/vorkal.py python/vorkal.pyi DESTINATION ${VORKAL_PYTHON_DIR} COMPONENT python
            EXCLUDE_FROM_ALL)
endif()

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
# The same midnight in seconds since 1970 (days from the civil date, the year counted from
# March as above): the packages' time when the sources are no git checkout.
math(EXPR DayOfYear "(153 * ((${Month} + 9) % 12) + 2) / 5 + ${Day} - 1")
math(EXPR Days "${Year} * 365 + ${Year} / 4 - ${Year} / 100 + ${Year} / 400 + ${DayOfYear} - 719468")
math(EXPR VORKAL_RELEASE_EPOCH "${Days} * 86400")
configure_file(data/debian/changelog.in changelog @ONLY)
add_custom_command(OUTPUT changelog.gz
    COMMAND sh -c "gzip -9n <changelog >changelog.gz"
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog VERBATIM)
list(APPEND VORKAL_GZIPPED ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_target(vorkal_gzipped ALL DEPENDS ${VORKAL_GZIPPED})
# Every package has them in its own folder.
set(VORKAL_PACKAGES cli:vorkal-cli library:libvorkal0 dev:libvorkal-dev)
if(VORKAL_BUILD_GUI)
    list(APPEND VORKAL_PACKAGES window:vorkal)
endif()
if(VORKAL_BUILD_PYTHON)
    list(APPEND VORKAL_PACKAGES python:python3-vorkal)
endif()
foreach(Entry IN LISTS VORKAL_PACKAGES)
    string(REPLACE ":" ";" Parts ${Entry})
    list(GET Parts 0 Component)
    list(GET Parts 1 Package)
    set(Exclude)
    if(Component STREQUAL "python")
        set(Exclude EXCLUDE_FROM_ALL)
    endif()
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${Package} COMPONENT ${Component} ${Exclude})
    # With a Debian revision the packaging's changelog is changelog.Debian.
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${Package}
            RENAME changelog.Debian.gz COMPONENT ${Component} ${Exclude})
endforeach()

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
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli library dev)
if(VORKAL_BUILD_GUI)
    list(APPEND CPACK_COMPONENTS_ALL window)
endif()
if(VORKAL_BUILD_PYTHON)
    list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VORKAL_DEBIAN_REVISION})
# Two runs of cpack give the same bytes: every time stamp in the packages is SOURCE_DATE_EPOCH,
# which this file, read by cpack, takes from the last commit unless it is set already.
configure_file(cmake/CPackProject.cmake.in CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackProject.cmake)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(VORKAL_ABOUT "VORKAL compresses one file at a time into a .vkl container that keeps
the file's name, size and CRC-32, and restores it. The file goes through
an optional block transform and a long-match layer into a context model
that predicts each bit from the bytes before it.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME vorkal-cli)
# The programs serve any architecture's packages: Multi-Arch: foreign; the library's packages
# of several architectures install side by side (the files they share are the same bytes):
# Multi-Arch: same. The DEB generator of CMake 3.25 has no variable for that field, so
# it goes on the line after Section's.
set(VORKAL_MULTIARCH_FOREIGN "\nMulti-Arch: foreign")
set(VORKAL_MULTIARCH_SAME "\nMulti-Arch: same")
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION "utils${VORKAL_MULTIARCH_FOREIGN}")
set(CPACK_COMPONENT_CLI_DESCRIPTION "compressor for single files into .vkl containers - command line
${VORKAL_ABOUT}

This package holds the command-line tool vorkal-cli, which compresses,
restores, tests and lists many files, from scripts as well.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libvorkal0)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION "libs${VORKAL_MULTIARCH_SAME}")
# The shlibs file tells programs built against it which package to depend on.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The dynamic linker's cache is rebuilt when the library comes and goes, by libc-bin's trigger
# alone, as in Debian's library packages. cpack would also write a postinst and a postrm that
# run ldconfig unless the extra control files name scripts of those names: they are named,
# and as they do not exist (cpack warns of that) the package has no maintainer scripts.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/library/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/library/triggers
    ${CMAKE_CURRENT_BINARY_DIR}/library/none/postinst ${CMAKE_CURRENT_BINARY_DIR}/library/none/postrm)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "compressor for single files into .vkl containers - library
${VORKAL_ABOUT}

This package holds the shared library libvorkal, through which other
programs read and write these containers with a C interface.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvorkal-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION "libdevel${VORKAL_MULTIARCH_SAME}")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libvorkal0 (= ${VORKAL_DEBIAN_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "compressor for single files into .vkl containers - development files
${VORKAL_ABOUT}

This package holds the header, the static library, the pkg-config file
and the CMake package for programs that use libvorkal.")

if(VORKAL_BUILD_GUI)
    set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME vorkal)
    set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION "utils${VORKAL_MULTIARCH_FOREIGN}")
    # Qt loads the SVG image plugin at run time, so no library names it: the tool-bar pictures
    # need it. The window's manual page points to vorkal-cli for scripts.
    set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "libqt6svg6, vorkal-cli (= ${VORKAL_DEBIAN_VERSION})")
    # Without it no desktop database names vorkal.desktop as the program for .vkl files.
    set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS desktop-file-utils)
    set(CPACK_COMPONENT_WINDOW_DESCRIPTION "compressor for single files into .vkl containers - window
${VORKAL_ABOUT}

This package holds the window program vorkal, which opens .vkl files
from the desktop.")
endif()
if(VORKAL_BUILD_PYTHON)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vorkal)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    # The libraries the module links come from shlibdeps, which finds libvorkal.so.0 in the
    # build folder but no package of it: libvorkal0 is named here.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
    # Its bytecode is compiled on installation and removed before removal, as dh_python3 does.
    foreach(Script postinst prerm)
        configure_file(data/debian/python3-vorkal.${Script} python/${Script} COPYONLY
                       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                        WORLD_READ WORLD_EXECUTE)
    endforeach()
    set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
        ${CMAKE_CURRENT_BINARY_DIR}/python/postinst ${CMAKE_CURRENT_BINARY_DIR}/python/prerm)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "libvorkal0 (= ${VORKAL_DEBIAN_VERSION}), python3 (>= 3.11)")
    set(CPACK_COMPONENT_PYTHON_DESCRIPTION "compressor for single files into .vkl containers - Python 3 module
${VORKAL_ABOUT}

This package holds the Python 3 module vorkal, which reads and writes
these containers through libvorkal as the standard library's lzma module
does its files: compress(), decompress(), open() and VorkalFile.")
endif()

# The MIME, desktop and icon databases are updated by the triggers of shared-mime-info,
# desktop-file-utils and hicolor-icon-theme on their folders: no maintainer scripts needed.
include(CPack)
