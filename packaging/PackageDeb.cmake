# The Debian package, built with `cpack -G DEB` from a configured build tree.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME appliance-records)
set(CPACK_PACKAGE_VENDOR "Appliance shop")
set(CPACK_PACKAGE_CONTACT "Appliance shop <records@applianceshop.ru>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Record-keeping tool of a household-appliance shop")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "One window with two tabs keeps the shop's records of six categories of
appliances: sales with and without delivery, sales with a discount or a
gift, and appliances sent for disposal or for repair. The records are kept
in six semicolon-separated text files in the user's data folder.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The desktop entry is written while installing, from the prefix the package
# will have on the target machine; with DESTDIR that prefix is the real one
# rather than CPack's staging directory.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The first Debian revision of the version: a package with a revision has
# its changelog as changelog.Debian.gz.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so invisible to shlibdeps: Qt's Russian translations for
# the texts Qt itself shows (dialog buttons, grid menus), and the SVG plugins
# that draw the window's icon.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, libqt6svg6")
# QtKeychain reaches the desktop's keyring through libsecret, which it loads
# at run time; without a keyring the passwords come from ~/.pgpass or the
# connection dialog, so neither is required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsecret-1-0, gnome-keyring")

include(CPack)
