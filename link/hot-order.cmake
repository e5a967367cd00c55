# The hot-first layout of the shipped binary: the functions a connected pass
# runs (ours, libstdc++'s and glibc's, start-up included), listed in
# link/hot-order.txt by scripts/hot-order.sh, are linked first in the text, so
# a pass faults in a few 64 KiB windows of code instead of all of them.
#
# LLD's --symbol-ordering-file takes the list as symbol names and moves the
# input section that holds each one, whatever its name. glibc's archive is not
# built with function sections (its members' code is all named .text), so
# GNU ld would need a whole linker script naming archive members, and gold's
# --section-ordering-file, which matches section names only, cannot tell
# those members apart. Our units and libstdc++ get a section per function.
# AUTO: on where ld.lld is, else off with one line saying so, so that a plain
# build works anywhere; ON: ld.lld is required (the package, CI); OFF.
set(ORVELTA_HOT_ORDER AUTO CACHE STRING "Link the code a connected pass runs first (needs ld.lld): AUTO, ON or OFF")
set_property(CACHE ORVELTA_HOT_ORDER PROPERTY STRINGS AUTO ON OFF)
# Both for experiments (bench/RESULTS.md): another list, another level.
set(ORVELTA_HOT_ORDER_LIST ${CMAKE_CURRENT_LIST_DIR}/hot-order.txt CACHE FILEPATH
    "The hot-first list (scripts/hot-order.sh writes it)")
set(ORVELTA_SHIPPED_OPT -Os CACHE STRING
    "Optimisation of the shipped code in a hot-first build (the list is traced at it)")
set(ORVELTA_HOT_ORDERED OFF)
set(orvelta_hot_order_wanted ${ORVELTA_HOT_ORDER})
if(ORVELTA_HOT_ORDER STREQUAL "AUTO")
  set(orvelta_hot_order_wanted ON)
endif()
if(orvelta_hot_order_wanted AND ORVELTA_LINKED_STATIC)
  find_program(ORVELTA_LLD ld.lld)
endif()
if(orvelta_hot_order_wanted AND ORVELTA_LINKED_STATIC AND NOT ORVELTA_LLD)
  if(ORVELTA_HOT_ORDER STREQUAL "AUTO")
    message(STATUS "Hot-first layout off: no ld.lld (Debian package lld); the program links "
                   "as usual and maps a few more pages at each start")
    set(orvelta_hot_order_wanted OFF)
  else()
    message(FATAL_ERROR "ORVELTA_HOT_ORDER=ON needs ld.lld (Debian package lld); "
                        "install it or configure with -DORVELTA_HOT_ORDER=AUTO or OFF")
  endif()
endif()
if(orvelta_hot_order_wanted AND ORVELTA_LINKED_STATIC)
  # The shipped code only: the units and main(). The tests and benchmarks
  # link these same objects but keep their own code at the build type's level.
  # -Os comes after whatever the build type or the packager's flags say (Debug
  # aside): the list is traced from code built so, and at -Os the code a pass
  # runs fits one 64 KiB window fewer, with no measurable cost in time
  # (bench/RESULTS.md).
  get_property(orvelta_units GLOBAL PROPERTY ORVELTA_UNITS)
  foreach(target IN LISTS orvelta_units ITEMS orvelta-network-vuzovur)
    target_compile_options(${target} PRIVATE -ffunction-sections)
    if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
      target_compile_options(${target} PRIVATE ${ORVELTA_SHIPPED_OPT})
    endif()
  endforeach()
  # The list also names functions of builds with other flags; a name this build
  # lacks is not an error. GNU ld's default, code on pages of its own, is kept.
  target_link_options(orvelta-network-vuzovur PRIVATE -fuse-ld=lld
                      LINKER:--symbol-ordering-file=${ORVELTA_HOT_ORDER_LIST}
                      LINKER:--no-warn-symbol-ordering
                      LINKER:-T,${CMAKE_CURRENT_LIST_DIR}/hot-first.ld
                      LINKER:-z,separate-loadable-segments)
  set_property(TARGET orvelta-network-vuzovur APPEND PROPERTY
               LINK_DEPENDS ${ORVELTA_HOT_ORDER_LIST} ${CMAKE_CURRENT_LIST_DIR}/hot-first.ld)
  set(ORVELTA_HOT_ORDERED ON)
endif()
