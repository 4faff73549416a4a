# The Debian package of the Linux program: desktop integration, documentation and the CPack DEB
# settings. scripts/package-deb builds it from the release preset.
include(GNUInstallDirs)

set(ORVALIA_DEB_SOURCE ${CMAKE_SOURCE_DIR}/packaging/linux)
set(ORVALIA_DEB_BUILD ${CMAKE_BINARY_DIR}/packaging/linux)
set(ORVALIA_DEB_MAINTAINER "RED Orvalia <desarrollo@redorvalia.app>")
set(ORVALIA_APP_ID app.redorvalia.desktop)

# A release without its changelog entry would ship a changelog that contradicts the package.
file(STRINGS ${ORVALIA_DEB_SOURCE}/changelog ORVALIA_DEB_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT ORVALIA_DEB_CHANGELOG_TOP MATCHES "^red-orvalia \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/linux/changelog: the newest entry is not ${PROJECT_VERSION}")
endif()

# The release date of the metainfo is the date of that entry ("Sun, 20 Dec 2026 …" → 2026-12-20).
file(STRINGS ${ORVALIA_DEB_SOURCE}/changelog ORVALIA_DEB_SIGNOFF REGEX "^ -- " LIMIT_COUNT 1)
if(NOT ORVALIA_DEB_SIGNOFF MATCHES ">  [A-Za-z]+, ([0-9]+) ([A-Za-z]+) ([0-9]+) ")
  message(FATAL_ERROR "packaging/linux/changelog: the newest entry has no date")
endif()
set(ORVALIA_RELEASE_YEAR ${CMAKE_MATCH_3})
set(ORVALIA_RELEASE_MONTH_NAME ${CMAKE_MATCH_2})
math(EXPR ORVALIA_RELEASE_DAY ${CMAKE_MATCH_1} OUTPUT_FORMAT DECIMAL)
set(ORVALIA_MONTH_NAMES Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND ORVALIA_MONTH_NAMES ${ORVALIA_RELEASE_MONTH_NAME} ORVALIA_RELEASE_MONTH)
if(ORVALIA_RELEASE_MONTH LESS 0)
  message(FATAL_ERROR "packaging/linux/changelog: unknown month ${ORVALIA_RELEASE_MONTH_NAME}")
endif()
math(EXPR ORVALIA_RELEASE_MONTH "${ORVALIA_RELEASE_MONTH} + 1")
foreach(part ORVALIA_RELEASE_MONTH ORVALIA_RELEASE_DAY)
  string(LENGTH ${${part}} length)
  if(length EQUAL 1)
    set(${part} 0${${part}})
  endif()
endforeach()
set(ORVALIA_RELEASE_DATE ${ORVALIA_RELEASE_YEAR}-${ORVALIA_RELEASE_MONTH}-${ORVALIA_RELEASE_DAY})

configure_file(${ORVALIA_DEB_SOURCE}/red-orvalia.1.in ${ORVALIA_DEB_BUILD}/red-orvalia.1 @ONLY)
configure_file(${ORVALIA_DEB_SOURCE}/${ORVALIA_APP_ID}.metainfo.xml.in
               ${ORVALIA_DEB_BUILD}/${ORVALIA_APP_ID}.metainfo.xml @ONLY)
# Compressed as Debian wants them: gzip -9, without name and time stamp (reproducible).
set(ORVALIA_DEB_GZIPPED)
foreach(source IN ITEMS ${ORVALIA_DEB_BUILD}/red-orvalia.1 ${ORVALIA_DEB_SOURCE}/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${ORVALIA_DEB_BUILD}/${name}.gz
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${source} ${ORVALIA_DEB_BUILD}/${name}.gz
    DEPENDS ${source}
    VERBATIM)
  list(APPEND ORVALIA_DEB_GZIPPED ${ORVALIA_DEB_BUILD}/${name}.gz)
endforeach()
add_custom_target(orvalia_deb_docs ALL DEPENDS ${ORVALIA_DEB_GZIPPED})

install(FILES ${ORVALIA_DEB_SOURCE}/${ORVALIA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ORVALIA_DEB_BUILD}/${ORVALIA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(pair IN ITEMS "32x32.png|32x32" "128x128.png|128x128" "128x128@2x.png|256x256")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 file)
  list(GET pair 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${ORVALIA_APP_ID}.png)
endforeach()
install(FILES ${ORVALIA_DEB_BUILD}/red-orvalia.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ORVALIA_DEB_SOURCE}/copyright ${ORVALIA_DEB_BUILD}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/red-orvalia)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME red-orvalia)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "RED Orvalia")
set(CPACK_PACKAGE_CONTACT "${ORVALIA_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "botón de pánico de escritorio de RED Orvalia")
# Wrapped by hand: CPack keeps the lines as given.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Programa de la bandeja del sistema para los abonados de la red de monitoreo"
  "de seguridad RED Orvalia. El equipo se registra una vez con un código de"
  "registro; desde entonces un atajo de teclado de todo el sistema"
  "(Control+Alt+P de forma predeterminada) envía en silencio un aviso de pánico"
  "por HTTPS al servicio de monitoreo, con la ubicación del equipo cuando el"
  "sistema la da."
  ""
  "Una notificación del escritorio confirma cada resultado. Desde la bandeja se"
  "cancela el pánico activo y se abren los ajustes; el programa se inicia oculto"
  "al iniciar la sesión, revisa el registro cada 30 minutos e incluye una"
  "verificación del equipo.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The service is reached over HTTPS checked against the system's CA store; the device token
# lives in the session's Secret Service; GeoClue gives the position.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, geoclue-2.0")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
