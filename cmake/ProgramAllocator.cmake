# The allocator of every program this build links: mimalloc in place of
# glibc's malloc, for the whole process (Qt's allocations included).
#
# Why: a load makes millions of strings on every worker at once. glibc gives
# each worker an arena whose heap grows a page at a time, each page an
# mprotect that takes the process's memory map for writing and so stalls
# every other worker's page faults; a load of six files on 15 cores spent
# most of its time there. mimalloc takes memory from the system in large
# pieces and serves each thread from pages of its own, without locks.
#
# The sanitizers bring allocators of their own, which must come first: a
# build with -fsanitize keeps glibc's, and so may any build that turns
# APPLIANCE_MIMALLOC off.

set(sanitizing OFF)
foreach(flags CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_RELWITHDEBINFO CMAKE_CXX_FLAGS_RELEASE
              CMAKE_CXX_FLAGS_DEBUG CMAKE_EXE_LINKER_FLAGS)
    if("${${flags}}" MATCHES "-fsanitize")
        set(sanitizing ON)
    endif()
endforeach()
if(sanitizing)
    set(allocatorDefault OFF)
else()
    set(allocatorDefault ON)
endif()
option(APPLIANCE_MIMALLOC "Link every program with mimalloc as its allocator" ${allocatorDefault})

if(APPLIANCE_MIMALLOC)
    find_package(mimalloc 2.0 REQUIRED)
    # The programs call nothing of mimalloc by name: without this a linker
    # that drops unused libraries (--as-needed) would leave it out, and
    # glibc's malloc would serve again, silently.
    set(CMAKE_LINK_LIBRARY_USING_NO_AS_NEEDED
        "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
    set(CMAKE_LINK_LIBRARY_USING_NO_AS_NEEDED_SUPPORTED TRUE)
endif()

# Every executable target defined in `directory` and below it.
function(collect_executables directory out)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    set(found)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            list(APPEND found ${target})
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        collect_executables(${subdirectory} below)
        list(APPEND found ${below})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# Called once every target is defined: the program, its tests and its
# benchmarks all run on the allocator the program ships with.
function(link_program_allocator_everywhere)
    if(NOT APPLIANCE_MIMALLOC)
        return()
    endif()
    collect_executables(${PROJECT_SOURCE_DIR} executables)
    foreach(target IN LISTS executables)
        target_link_libraries(${target} PRIVATE program_allocator
                                                "$<LINK_LIBRARY:NO_AS_NEEDED,mimalloc>")
    endforeach()
endfunction()
