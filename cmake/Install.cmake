# What `cmake --install` puts in place, and the Debian package `cpack -G DEB` makes of it.
# The PNG icons were rendered once from the SVG: rsvg-convert -w N -h N qm7-cal.svg -o N.png
include(GNUInstallDirs)

set(QM7_DATA ${PROJECT_SOURCE_DIR}/data)
set(QM7_ICON_SIZES 16 24 32 48 64 128 256)
set(QM7_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/qm7-cal)
# The package's maintainer; packagers set their own address.
set(QM7_MAINTAINER "QM7 Cal developers <qm7cal@example.org>" CACHE STRING
    "Maintainer of the Debian package")

# The entry and its window module side by side in a folder of their own, where the entry finds
# the module beside itself; the command on the path is a link to the entry.
set(QM7_PROGRAMDIR ${CMAKE_INSTALL_LIBEXECDIR}/qm7-cal)
install(TARGETS QM7_Cal RUNTIME DESTINATION ${QM7_PROGRAMDIR})
install(TARGETS qm7-cal-window LIBRARY DESTINATION ${QM7_PROGRAMDIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS qm7-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
file(RELATIVE_PATH QM7_ENTRY_LINK /${CMAKE_INSTALL_BINDIR} /${QM7_PROGRAMDIR}/QM7_Cal)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/link)
file(CREATE_LINK ${QM7_ENTRY_LINK} ${CMAKE_CURRENT_BINARY_DIR}/link/QM7_Cal SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/link/QM7_Cal DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (--strip, and CPack's) also drops what dh_strip drops: the compiler's notes.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(binary ${QM7_PROGRAMDIR}/QM7_Cal ${QM7_PROGRAMDIR}/$<TARGET_FILE_NAME:qm7-cal-window>
                       ${CMAKE_INSTALL_BINDIR}/qm7-sim)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                                    --remove-section=.note
                                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${binary}\"
                            COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()")
install(FILES ${QM7_DATA}/qm7-cal.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QM7_DATA}/org.example.qm7cal.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${QM7_DATA}/icons/qm7-cal.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size IN LISTS QM7_ICON_SIZES)
    install(FILES ${QM7_DATA}/icons/${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME qm7-cal.png)
endforeach()

# Man pages and the changelog are installed compressed, as Debian keeps them.
set(QM7_GZIPPED)
foreach(page QM7_Cal.1 qm7-sim.1)
    configure_file(${QM7_DATA}/man/${page}.in ${CMAKE_CURRENT_BINARY_DIR}/man/${page} @ONLY)
    list(APPEND QM7_GZIPPED man/${page})
endforeach()
# The Japanese page, where man looks under a Japanese locale.
configure_file(${QM7_DATA}/man/ja/QM7_Cal.1.in ${CMAKE_CURRENT_BINARY_DIR}/man/ja/QM7_Cal.1 @ONLY)
list(APPEND QM7_GZIPPED man/ja/QM7_Cal.1)
configure_file(${QM7_DATA}/deb/changelog ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog COPYONLY)
list(APPEND QM7_GZIPPED doc/changelog)
set(QM7_GZ_OUTPUTS)
foreach(file IN LISTS QM7_GZIPPED)
    add_custom_command(OUTPUT ${file}.gz
        COMMAND gzip -9 -n -c ${file} > ${file}.gz
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${file}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    list(APPEND QM7_GZ_OUTPUTS ${CMAKE_CURRENT_BINARY_DIR}/${file}.gz)
endforeach()
add_custom_target(qm7-compressed-docs ALL DEPENDS ${QM7_GZ_OUTPUTS})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/QM7_Cal.1.gz ${CMAKE_CURRENT_BINARY_DIR}/man/qm7-sim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/ja/QM7_Cal.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1)


# The README and the user's guides, in the same folders as in the source so that their links
# hold: the technician's and the lab's (both also in Japanese) and the line's; the developer's
# page stays in the source, and the installed pages do not link to it.
install(FILES ${QM7_DATA}/deb/copyright ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
              ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${QM7_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/technician.md ${PROJECT_SOURCE_DIR}/docs/technician.ja.md
              ${PROJECT_SOURCE_DIR}/docs/lab.md ${PROJECT_SOURCE_DIR}/docs/lab.ja.md
              ${PROJECT_SOURCE_DIR}/docs/line.md
              ${PROJECT_SOURCE_DIR}/docs/demo.png ${PROJECT_SOURCE_DIR}/docs/report.png
              ${PROJECT_SOURCE_DIR}/docs/report-verdict.png
        DESTINATION ${QM7_DOCDIR}/docs)
# The station script is a start that each station adapts and runs as its own copy: an example,
# not a command on the path (docs/line.md says how to copy it).
install(FILES ${PROJECT_SOURCE_DIR}/examples/qm7-station DESTINATION ${QM7_DOCDIR}/examples)

# Bash completion where bash-completion looks for it, under this install's prefix: its
# completionsdir when pkg-config knows the package, else where Debian's has it.
set(QM7_COMPLETIONSDIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
pkg_get_variable(QM7_BASH_COMPLETIONSDIR bash-completion completionsdir)
if(QM7_BASH_COMPLETIONSDIR MATCHES "^/usr/(.+)$")
    set(QM7_COMPLETIONSDIR ${CMAKE_MATCH_1})
elseif(QM7_BASH_COMPLETIONSDIR)
    set(QM7_COMPLETIONSDIR ${QM7_BASH_COMPLETIONSDIR})
endif()
install(FILES ${QM7_DATA}/completion/QM7_Cal.bash DESTINATION ${QM7_COMPLETIONSDIR}
        RENAME QM7_Cal)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qm7-cal)
set(CPACK_PACKAGE_VENDOR "QM7 Cal developers")
set(CPACK_PACKAGE_CONTACT "${QM7_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configure and calibrate a QM7 load-measuring unit")
set(CPACK_PACKAGE_DESCRIPTION
    "QM7 Cal checks, configures and calibrates a QM7 load-measuring unit on an\n"
    "RS-232 line: connection check, settings read, FS rewrite, zero and load\n"
    "calibration. It lists the serial ports and maps them to COM numbers.\n"
    "Includes qm7-sim, a simulated unit for training.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the libraries: the window's Japanese font, and Qt's X11 platform the desktop entry asks for.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic, fonts-dejavu-core, qt6-qpa-plugins")
include(CPack)
