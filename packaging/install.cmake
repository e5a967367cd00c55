# Installation (cmake --install, DESTDIR honoured), which the Debian package
# (debian/, dpkg-buildpackage) uses too. Included from the top CMakeLists.txt.
#
# What goes where, with the default prefix /usr:
#   /usr/sbin/orvelta-network-vuzovur, /usr/sbin/orvelta-network-vuzovur-checkconf,
#     /usr/sbin/orvelta-network-vuzovur-watch
#   /usr/lib/systemd/system/orvelta-network-vuzovur.{service,timer},
#     /usr/lib/systemd/system/orvelta-network-vuzovur-watch.service
#     (ORVELTA_UNIT_DIR; the Debian package puts them in /lib/systemd/system)
#   /usr/share/man/man8/orvelta-network-vuzovur.8.gz (and the checker's and the
#     watcher's names linked to it)
#   /usr/share/doc/orvelta-network-vuzovur/{orvelta-network-vuzovur.conf,
#     orvelta-network-vuzovur.rules.yml,README.md} (the rules: Prometheus alerts)
#   /etc/orvelta-network-vuzovur.conf, only when there is none yet

# The program reads /etc and writes /var whatever the prefix, so a system
# prefix is the only one that makes sense by default.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install path prefix" FORCE)
endif()
include(GNUInstallDirs)

set(ORVELTA_UNIT_DIR lib/systemd/system
    CACHE STRING "Directory of the systemd units, relative to the prefix or absolute")
set(ORVELTA_ETC_CONFIG /etc/orvelta-network-vuzovur.conf)
set(ORVELTA_EXAMPLE_CONFIG ${CMAKE_CURRENT_SOURCE_DIR}/packaging/orvelta-network-vuzovur.conf)

install(TARGETS orvelta-network-vuzovur orvelta-network-vuzovur-checkconf
                orvelta-network-vuzovur-watch
        RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})

# The man page, with the version of project(), compressed as Debian wants it
# when gzip is there.
set(ORVELTA_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/man/orvelta-network-vuzovur.8)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/man/orvelta-network-vuzovur.8.in ${ORVELTA_MAN_PAGE}
               @ONLY)
find_program(ORVELTA_GZIP gzip)
if(ORVELTA_GZIP)
  set(ORVELTA_MAN_INSTALLED ${CMAKE_CURRENT_BINARY_DIR}/man/orvelta-network-vuzovur.8.gz)
  add_custom_command(OUTPUT ${ORVELTA_MAN_INSTALLED}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND /bin/sh -c "\"$1\" -9n -c \"$2\" >\"$3\"" sh ${ORVELTA_GZIP} ${ORVELTA_MAN_PAGE}
            ${ORVELTA_MAN_INSTALLED}
    DEPENDS ${ORVELTA_MAN_PAGE}
    VERBATIM)
else()
  set(ORVELTA_MAN_INSTALLED ${ORVELTA_MAN_PAGE})
endif()
# The checker and the watcher are described on the same page; their names
# lead there too.
get_filename_component(ORVELTA_MAN_NAME ${ORVELTA_MAN_INSTALLED} NAME)
set(ORVELTA_MAN_ALIASES)
foreach(tool checkconf watch)
  string(REPLACE orvelta-network-vuzovur.8 orvelta-network-vuzovur-${tool}.8 alias ${ORVELTA_MAN_NAME})
  set(alias ${CMAKE_CURRENT_BINARY_DIR}/man/${alias})
  add_custom_command(OUTPUT ${alias}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${ORVELTA_MAN_NAME} ${alias}
    VERBATIM)
  list(APPEND ORVELTA_MAN_ALIASES ${alias})
endforeach()
add_custom_target(orvelta-man ALL DEPENDS ${ORVELTA_MAN_INSTALLED} ${ORVELTA_MAN_ALIASES})
install(FILES ${ORVELTA_MAN_INSTALLED} ${ORVELTA_MAN_ALIASES}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

# The service unit names the binary by its installed path, which is known only
# at install time (cmake --install --prefix, or the package's /usr).
if(IS_ABSOLUTE "${CMAKE_INSTALL_SBINDIR}")
  set(ORVELTA_SBINDIR_AT_INSTALL "${CMAKE_INSTALL_SBINDIR}")
else()
  set(ORVELTA_SBINDIR_AT_INSTALL "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}")
endif()
set(ORVELTA_SERVICE_UNIT ${CMAKE_CURRENT_BINARY_DIR}/packaging/orvelta-network-vuzovur.service)
set(ORVELTA_WATCH_UNIT ${CMAKE_CURRENT_BINARY_DIR}/packaging/orvelta-network-vuzovur-watch.service)
install(CODE "
  set(ORVELTA_SBINDIR \"${ORVELTA_SBINDIR_AT_INSTALL}\")
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/packaging/orvelta-network-vuzovur.service.in\"
                 \"${ORVELTA_SERVICE_UNIT}\" @ONLY)
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/packaging/orvelta-network-vuzovur-watch.service.in\"
                 \"${ORVELTA_WATCH_UNIT}\" @ONLY)
")
install(FILES ${ORVELTA_SERVICE_UNIT} packaging/orvelta-network-vuzovur.timer ${ORVELTA_WATCH_UNIT}
        DESTINATION ${ORVELTA_UNIT_DIR})

install(FILES ${ORVELTA_EXAMPLE_CONFIG} packaging/orvelta-network-vuzovur.rules.yml README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The live configuration: an operator's file is never replaced. The example
# (with "reboot": false) is put in place only when there is none yet.
install(CODE "
  set(config \"\$ENV{DESTDIR}${ORVELTA_ETC_CONFIG}\")
  if(EXISTS \"\${config}\" OR IS_SYMLINK \"\${config}\")
    message(STATUS \"Keeping existing: \${config}\")
  else()
    file(INSTALL DESTINATION /etc TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
         RENAME orvelta-network-vuzovur.conf
         FILES \"${ORVELTA_EXAMPLE_CONFIG}\")
  endif()
")
