# The Debian packages the build needs, and those the tests need on top.
# Sourced by run.sh and test.sh.
BUILD_PACKAGES=(cmake ninja-build ccache g++ pkg-config qt6-base-dev qt6-translations-l10n libqt6svg6)
# The package's copy of the operator's guide is rendered from Markdown.
BUILD_PACKAGES+=(python3 python3-markdown)
# The output commands: the summary's chart (Qt Charts, whose CMake package
# also needs Qt's OpenGL one), its SVG export, and XLSX files.
BUILD_PACKAGES+=(qt6-charts-dev libqt6opengl6-dev qt6-svg-dev libxlsxwriter-dev)
# Every program's allocator (cmake/ProgramAllocator.cmake).
BUILD_PACKAGES+=(libmimalloc-dev)
# The records in PostgreSQL go through libpq itself (store/database), and
# the import hashes its files with libcrypto.
BUILD_PACKAGES+=(libpq-dev libssl-dev)
# The passwords of database connections kept in the desktop's keyring
# (window/database/PasswordKeyring), through QtKeychain.
BUILD_PACKAGES+=(qtkeychain-qt6-dev)
TEST_PACKAGES=(googletest libgtest-dev libgmock-dev locales xvfb xauth
    desktop-file-utils appstream dpkg-dev xdotool x11-utils imagemagick clang-format clang-tidy)
# The window's busy test queues input as the window system does, through
# Qt's platform interface, whose headers are Qt's private ones.
TEST_PACKAGES+=(qt6-base-private-dev)
# The fuzz targets need clang and its libFuzzer runtime (scripts/fuzz.sh).
TEST_PACKAGES+=(clang-14 libclang-rt-14-dev)
# test.sh builds the benchmarks too and runs their smallest cases, so that
# they keep working; that needs Google Benchmark.
TEST_PACKAGES+=(libbenchmark-dev)
# The save's tests on real file systems make ext4 images, check and read
# them back and set file attributes (e2fsprogs), make test users and groups
# (passwd) and set and read ACLs (acl).
TEST_PACKAGES+=(e2fsprogs passwd acl)
# The database tests start a throwaway cluster of their own with Debian's
# initdb and pg_ctl (tests/database).
TEST_PACKAGES+=(postgresql-15)
# The keyring's tests start a session bus and a Secret Service of their own:
# dbus-daemon and GNOME Keyring's daemon, which QtKeychain reaches through
# libsecret.
TEST_PACKAGES+=(dbus-daemon gnome-keyring libsecret-1-0)
# bench/compare.sh runs pandas and sqlite3 beside the benchmarks; it installs
# them itself (not ./test.sh).
BENCH_PACKAGES=(libbenchmark-dev python3-pandas sqlite3)
# It runs Polars and DuckDB through their Node packages (bench/anchors),
# which npm installs; Debian's Node and npm serve where none is installed.
BENCH_NODE_PACKAGES=(nodejs npm)
# The packaging test runs lintian over the .deb.
TEST_PACKAGES+=(lintian)
# The output tests read the PDF, XLSX and CSV files back with independent
# readers: pdftotext and pdfinfo, openpyxl, Python's csv module.
TEST_PACKAGES+=(poppler-utils python3-openpyxl)
