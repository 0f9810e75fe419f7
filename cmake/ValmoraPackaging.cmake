# Installing and packaging.
#
# `cmake --install` puts the client, the station, valmora-admin and the pages into one folder,
# <prefix>/${VALMORA_INSTALL_DIR}: the programs find their pages and write their settings, logs and crash reports
# beside their executables. The framework's Chinese catalogue and the style sheet are compiled into the client, so
# no translation files are installed; on Windows the web engine's own locale files come with the framework.
#
# Linux (.deb): the folder is ${VALMORA_PACKAGE_DIR} (/opt/valmora), root's alone; the programs write each account's
# files in its own data folder, and the package's scripts move what an earlier layout left in the program folder
# to ${VALMORA_LEGACY_DIR} (see packaging/linux/postinst.in). The component "desktop" adds what belongs outside it:
# desktop entries, icons, the exam session (its entry and its launcher valmora-kiosk) and links in /usr/bin. It is installed only when asked for by name
# (`cmake --install build --component desktop --prefix /`) and by CPack.
#
# Windows (NSIS, 32-bit MSVC build): the folder is the installation folder; the installer gives the local Users
# group the right to write the settings, logs and crash reports there.

set(VALMORA_PACKAGE_DIR "/opt/valmora" CACHE STRING "Folder of the programs in the Linux package")
set(VALMORA_PACKAGE_CONTACT "Valmora maintainers <valmora@exam.valmora.example>"
    CACHE STRING "Maintainer named in the packages")
# Must name the folder that common/Setting/DataFolder.h names.
set(VALMORA_LEGACY_DIR "/var/lib/valmora")
get_filename_component(VALMORA_APP_PATH "${VALMORA_PACKAGE_DIR}/${VALMORA_INSTALL_DIR}" ABSOLUTE)

set(CPACK_PACKAGE_NAME valmora)
set(CPACK_PACKAGE_VENDOR Valmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Locked-down exam client with invigilator station and administration tool")
set(CPACK_PACKAGE_DESCRIPTION "Valmora shows an exam web site in one locked full-screen window and keeps the \
candidate inside it. The invigilator station finds the clients of an exam room and can switch them to a local \
emergency page; valmora-admin prepares the encrypted settings and signs updates.")
set(CPACK_PACKAGE_CONTACT "${VALMORA_PACKAGE_CONTACT}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  # The framework's libraries, plug-ins and web engine files, and every other library the programs load.
  get_target_property(_qmake Qt5::qmake IMPORTED_LOCATION)
  get_filename_component(_qt_bin "${_qmake}" DIRECTORY)
  find_program(VALMORA_WINDEPLOYQT windeployqt HINTS "${_qt_bin}" REQUIRED)
  foreach(_exe Valmora valmora-station valmora-admin valmora-service)
    install(FILES $<TARGET_RUNTIME_DLLS:${_exe}> DESTINATION ${VALMORA_INSTALL_DIR})
  endforeach()
  install(CODE "
    set(_dir \"\${CMAKE_INSTALL_PREFIX}/${VALMORA_INSTALL_DIR}\")
    execute_process(COMMAND \"${VALMORA_WINDEPLOYQT}\" --release --no-compiler-runtime --dir \"\${_dir}\"
                            \"\${_dir}/Valmora.exe\" \"\${_dir}/valmora-station.exe\" \"\${_dir}/valmora-admin.exe\"
                    RESULT_VARIABLE _result)
    if(_result)
      message(FATAL_ERROR \"windeployqt failed: \${_result}\")
    endif()")
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${VALMORA_INSTALL_DIR})
  include(InstallRequiredSystemLibraries)

  include(ValmoraNsis)
else()
  # The exam session's compositor, by its full path; a test build's session also passes what the tests set.
  set(VALMORA_CAGE "/usr/bin/cage")
  if(VALMORA_TEST_KIOSK)
    set(VALMORA_KIOSK_TEST_VARIABLES "PATH WLR_BACKENDS WLR_RENDERER WLR_LIBINPUT_NO_DEVICES")
  else()
    set(VALMORA_KIOSK_TEST_VARIABLES "")
  endif()
  set(_linux ${PROJECT_SOURCE_DIR}/packaging/linux)
  set(_gen ${PROJECT_BINARY_DIR}/packaging)
  foreach(_file valmora.desktop valmora-station.desktop valmora-kiosk.desktop valmora-kiosk postinst postrm)
    configure_file(${_linux}/${_file}.in ${_gen}/${_file} @ONLY)
  endforeach()

  install(FILES ${_gen}/valmora.desktop ${_gen}/valmora-station.desktop DESTINATION usr/share/applications
          COMPONENT desktop EXCLUDE_FROM_ALL)
  install(FILES ${_gen}/valmora-kiosk.desktop DESTINATION usr/share/wayland-sessions RENAME valmora.desktop
          COMPONENT desktop EXCLUDE_FROM_ALL)
  install(PROGRAMS ${_gen}/valmora-kiosk DESTINATION usr/bin COMPONENT desktop EXCLUDE_FROM_ALL)
  install(FILES ${_linux}/valmora.svg ${_linux}/valmora-station.svg DESTINATION usr/share/icons/hicolor/scalable/apps
          COMPONENT desktop EXCLUDE_FROM_ALL)
  # The station and the tool on the PATH; the client is started from its desktop entry.
  install(CODE "
    set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/usr/bin\")
    file(MAKE_DIRECTORY \"\${_bin}\")
    foreach(_exe valmora-station valmora-admin)
      file(CREATE_LINK \"${VALMORA_APP_PATH}/\${_exe}\" \"\${_bin}/\${_exe}\" SYMBOLIC)
    endforeach()" COMPONENT desktop EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};Valmora;Valmora;${VALMORA_PACKAGE_DIR}"
                                   "${PROJECT_BINARY_DIR};Valmora;desktop;/")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION education)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Chinese text on screen.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei")
  # GNOME's lockdown keys, where the desktop is GNOME; the exam session's compositor and the framework's Wayland
  # platform, and a session bus that ends with the exam session. Chinese input in the exam session, where the centre
  # wants it.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gsettings-desktop-schemas, cage, qtwayland5, dbus-daemon")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ibus")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_gen}/postinst ${_gen}/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
endif()

include(CPack)
