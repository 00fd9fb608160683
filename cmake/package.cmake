# The Debian package: cpack -G DEB in the build directory makes reapwatch_VERSION_ARCH.deb of
# what cmake --install installs (under /usr), with the changelog and copyright file Debian asks
# for; package_staged.cmake compresses the man page and the changelog before it is packed.
set(CPACK_PACKAGE_NAME reapwatch)
set(CPACK_PACKAGE_VENDOR "the reapwatch developers")
set(CPACK_PACKAGE_CONTACT "reapwatch developers <reapwatch@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find zombie processes and the parents that fail to reap them")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://example.org/reapwatch")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The control file's long description (CPack puts the summary above it and indents each line).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "reapwatch lists every zombie process (a process that has exited but whose
exit status was never collected) and names the parent that failed to reap it,
with why it does not: stopped, traced, blocking or ignoring SIGCHLD.

It prints a text report or JSON lines, writes Prometheus metrics for the node
exporter's textfile collector, watches through the kernel's process events,
and shows the same in one X11 window. Hardened systemd units for a watch and
for a scan every minute are included, as are Prometheus alert rules.")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_staged.cmake)

# Debian's changelog of a native package, in its own format (compressed when staged).
string(TIMESTAMP package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${CMAKE_BINARY_DIR}/package/changelog
     "reapwatch (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}.\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${package_date}\n")
install(FILES ${CMAKE_BINARY_DIR}/package/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian looks for the licence as share/doc/PACKAGE/copyright.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

include(CPack)
