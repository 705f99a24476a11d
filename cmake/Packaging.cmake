# `cpack` (scripts/package.sh) makes ferrow_VERSION_ARCH.deb of what
# `cmake --install` installs. Its dependencies are read off the binaries
# (dpkg-shlibdeps); the desktop's caches are refreshed by the triggers of
# desktop-file-utils, shared-mime-info and the icon theme, so the package
# needs no scripts of its own.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferrow)
set(CPACK_PACKAGE_VENDOR "Brackwater Systems")
set(CPACK_PACKAGE_CONTACT "Brackwater Systems <ferrow@brackwatersystems.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download manager for FTP and HTTP with a queue and resumable batches")
# The summary is the package's synopsis; this is the text under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Ferrow keeps a queue of ftp://, http:// and https:// URLs, grouped by site,
and fetches them in a batch with many connections at once. It resumes
partial files, expands FTP folders into their files, follows HTTP redirects
and logs every command and reply. The window has an FTP browser with local
and remote panes and drag and drop; ferrow-cli runs the queue without one.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${FERROW_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# "Open folder" hands folders to the desktop's file manager with xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
