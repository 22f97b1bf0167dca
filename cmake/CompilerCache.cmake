# Every compile goes through ccache where it is installed, so that a build
# that another build directory or another clone already made is taken from
# the cache instead of compiled again: ./test.sh builds the program four
# times (normal, ASan, TSan, fuzz), and CI builds a fresh clone of sources
# this machine compiled before.
#
# CCACHE_BASEDIR makes ccache see the paths below the source tree as relative
# ones, and CCACHE_NOHASHDIR leaves the compiler's working directory out of
# the hash, so that a clone in another folder hits the same entries. Debug
# information then names the folder of whichever build filled the entry;
# the tests never read it.
#
# APPLIANCE_CCACHE=OFF (or no ccache installed) compiles directly.
option(APPLIANCE_CCACHE "Compile through ccache where it is installed" ON)
find_program(APPLIANCE_CCACHE_PROGRAM ccache)
if(APPLIANCE_CCACHE AND APPLIANCE_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    get_filename_component(compilerCacheBase "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        env "CCACHE_BASEDIR=${compilerCacheBase}" CCACHE_NOHASHDIR=true
            CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
            "${APPLIANCE_CCACHE_PROGRAM}")
endif()
