# The Windows installer (CPack's NSIS generator): everything in one folder, as the programs expect. Included by
# ValmoraPackaging on Windows, and by tests/win/nsis, which builds an installer of stand-in programs with makensis
# to check this script.
set(CPACK_GENERATOR NSIS)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};Valmora;Valmora;/")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Valmora)
# A 32-bit installer: $PROGRAMFILES is "Program Files (x86)" on 64-bit Windows.
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
set(CPACK_NSIS_DISPLAY_NAME "Valmora ${PROJECT_VERSION}")
set(CPACK_NSIS_PACKAGE_NAME "Valmora")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY "${VALMORA_INSTALL_DIR}")
set(CPACK_PACKAGE_EXECUTABLES "Valmora;Valmora" "valmora-station;Valmora Station")
set(CPACK_CREATE_DESKTOP_LINKS Valmora)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
# The candidates' accounts write user.ini, log\ and dump\ (S-1-5-32-545 is the local Users group in every
# language); Setting.ini and the programs stay the administrator's.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  CreateDirectory '$INSTDIR\\\\log'
  CreateDirectory '$INSTDIR\\\\dump'
  IfFileExists '$INSTDIR\\\\user.ini' +3 0
    FileOpen $0 '$INSTDIR\\\\user.ini' w
    FileClose $0
  nsExec::Exec 'icacls \\\"$INSTDIR\\\\log\\\" /grant *S-1-5-32-545:(OI)(CI)M'
  nsExec::Exec 'icacls \\\"$INSTDIR\\\\dump\\\" /grant *S-1-5-32-545:(OI)(CI)M'
  nsExec::Exec 'icacls \\\"$INSTDIR\\\\user.ini\\\" /grant *S-1-5-32-545:M'
")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  RMDir /r '$INSTDIR\\\\log'
  RMDir /r '$INSTDIR\\\\dump'
  Delete '$INSTDIR\\\\user.ini'
")
