# The Windows installer (CPack's NSIS generator): everything in one folder, as the programs expect. Included by
# ValmoraPackaging on Windows, and by tests/win/nsis, which builds an installer of stand-in programs with makensis
# to check this script.
# A release is built only with an NSIS recent enough for an installer that runs as SYSTEM; the tests' script check
# (VALMORA_NSIS_SCRIPT_CHECK) ships nothing and takes the NSIS there is.
if(NOT VALMORA_NSIS_SCRIPT_CHECK)
  include(${CMAKE_CURRENT_LIST_DIR}/ValmoraNsisVersion.cmake)
  find_program(VALMORA_MAKENSIS NAMES makensis PATHS "$ENV{ProgramFiles}/NSIS" "$ENV{ProgramFiles\(x86\)}/NSIS")
  valmora_require_nsis("${VALMORA_MAKENSIS}")
endif()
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
# Off: the old uninstaller would run first and wipe the data an earlier version kept in the program folder.
# Installing over the old files replaces them, and the data is moved out of the program folder first (below).
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL OFF)
set(CPACK_NSIS_MODIFY_PATH OFF)
# The uninstaller asks in Chinese on a Chinese system, and NSIS writes such text only into a Unicode installer.
# An upgrade, the service's included, goes where the first installation went, not to a second copy.
set(CPACK_NSIS_DEFINES "Unicode true
InstallDirRegKey HKLM 'Software\\\\Valmora' 'InstallDir'")

# Before the files: the running service holds its program open, so the old one is stopped and removed. The data
# lives in %ProgramData%\Valmora ($APPDATA for all users), where a standard user may write; the program folder
# stays the administrator's, since a user who can put files beside the programs can plant a DLL that the
# service, running as SYSTEM, loads. An earlier version kept user.ini, log\ and dump\ in the program folder:
# they are moved over, never overwriting what is already there; what cannot be moved at least loses the users'
# grants.
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "
  IfFileExists '$INSTDIR\\\\valmora-service.exe' 0 valmora_no_old_service
    ExecWait '\\\"$INSTDIR\\\\valmora-service.exe\\\" --uninstall' $0
    DetailPrint 'valmora-service --uninstall: $0'
  valmora_no_old_service:
  SetShellVarContext all
  CreateDirectory '$APPDATA\\\\Valmora\\\\log'
  CreateDirectory '$APPDATA\\\\Valmora\\\\dump'
  ClearErrors
  IfFileExists '$INSTDIR\\\\user.ini' 0 valmora_no_old_ini
  IfFileExists '$APPDATA\\\\Valmora\\\\user.ini' valmora_no_old_ini 0
    CopyFiles /SILENT '$INSTDIR\\\\user.ini' '$APPDATA\\\\Valmora\\\\user.ini'
  valmora_no_old_ini:
  IfFileExists '$INSTDIR\\\\log\\\\*.*' 0 +2
    CopyFiles /SILENT '$INSTDIR\\\\log\\\\*.*' '$APPDATA\\\\Valmora\\\\log'
  IfFileExists '$INSTDIR\\\\dump\\\\*.*' 0 +2
    CopyFiles /SILENT '$INSTDIR\\\\dump\\\\*.*' '$APPDATA\\\\Valmora\\\\dump'
  IfErrors 0 valmora_old_data_moved
    DetailPrint 'Data of the earlier version stays in $INSTDIR: it could not be copied'
    nsExec::ExecToLog 'icacls \\\"$INSTDIR\\\\user.ini\\\" /remove:g *S-1-5-32-545'
    Pop $0
    nsExec::ExecToLog 'icacls \\\"$INSTDIR\\\\log\\\" /remove:g *S-1-5-32-545'
    Pop $0
    nsExec::ExecToLog 'icacls \\\"$INSTDIR\\\\dump\\\" /remove:g *S-1-5-32-545'
    Pop $0
    Goto valmora_old_data_done
  valmora_old_data_moved:
    Delete '$INSTDIR\\\\user.ini'
    RMDir /r '$INSTDIR\\\\log'
    RMDir /r '$INSTDIR\\\\dump'
  valmora_old_data_done:
")

# After the files. The candidates' accounts (the local Users group, S-1-5-32-545 in every language) modify
# everything in the data folder: user.ini, its lock and temporary files, log\. Crash dumps hold a candidate's
# memory (pages, answers): in dump\ a user may list, add and delete files but read none (reading the folder's
# attributes and waiting on it are part of listing it), and the folder inherits nothing, so that the grant above
# does not reach it. SYSTEM (S-1-5-18) and Administrators (S-1-5-32-544) keep full control. Each firewall rule
# is deleted before it is added, so that a reinstall does not pile up copies (deleting a rule that is not there
# fails, and may); the discovery rule lets only the client's program in, and only on private and domain networks.
# The service registers itself (ValmoraService, LocalSystem, automatic start) and starts. Each grant, rule and the
# registration must succeed: an installer that went on would leave an exam PC that looks installed and is not
# (a silent install ends with exit code 2).
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  SetShellVarContext all
  WriteRegStr HKLM 'Software\\\\Valmora' 'InstallDir' '$INSTDIR'
  nsExec::ExecToLog 'icacls \\\"$INSTDIR\\\" /setowner *S-1-5-32-544 /T /C'
  Pop $0
  StrCmp $0 0 +3
    SetErrorLevel 2
    Abort 'icacls: the program folder could not be given to the administrators: $0'
  nsExec::ExecToLog 'icacls \\\"$INSTDIR\\\" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX'
  Pop $0
  StrCmp $0 0 +3
    SetErrorLevel 2
    Abort 'icacls on the program folder failed: $0'
  nsExec::ExecToLog 'icacls \\\"$INSTDIR\\\\*\\\" /reset /T /C'
  Pop $0
  StrCmp $0 0 +3
    SetErrorLevel 2
    Abort 'icacls: the program files could not inherit the program folder: $0'
  nsExec::ExecToLog 'icacls \\\"$APPDATA\\\\Valmora\\\\dump\\\" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(RD,WD,DC,RA,S)'
  Pop $0
  StrCmp $0 0 +3
    SetErrorLevel 2
    Abort 'icacls on the dump folder failed: $0'
  nsExec::ExecToLog 'netsh advfirewall firewall delete rule name=\\\"Valmora discovery\\\"'
  Pop $0
  nsExec::ExecToLog 'netsh advfirewall firewall add rule name=\\\"Valmora discovery\\\" dir=in action=allow protocol=UDP localport=54231 program=\\\"$INSTDIR\\\\Valmora.exe\\\" profile=private,domain'
  Pop $0
  StrCmp $0 0 +3
    SetErrorLevel 2
    Abort 'netsh: the discovery firewall rule was not added: $0'
  nsExec::ExecToLog 'netsh advfirewall firewall delete rule name=\\\"Valmora\\\"'
  Pop $0
  nsExec::ExecToLog 'netsh advfirewall firewall add rule name=\\\"Valmora\\\" dir=in action=allow program=\\\"$INSTDIR\\\\Valmora.exe\\\" enable=yes'
  Pop $0
  StrCmp $0 0 +3
    SetErrorLevel 2
    Abort 'netsh: the firewall rule of Valmora.exe was not added: $0'
  ExecWait '\\\"$INSTDIR\\\\valmora-service.exe\\\" --install' $0
  DetailPrint 'valmora-service --install: $0'
  StrCmp $0 0 +3
    SetErrorLevel 2
    Abort 'valmora-service --install failed: $0'
")

# Before the files go: the service and the firewall rules. The data stays unless the administrator asks for it
# to go (the default button is No, and a silent uninstall keeps it): a reinstall picks up the machine's settings.
# 2052 is the language id of Simplified Chinese.
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  ExecWait '\\\"$INSTDIR\\\\valmora-service.exe\\\" --uninstall' $0
  DetailPrint 'valmora-service --uninstall: $0'
  RMDir /r '$INSTDIR\\\\service'
  nsExec::ExecToLog 'netsh advfirewall firewall delete rule name=\\\"Valmora discovery\\\"'
  Pop $0
  nsExec::ExecToLog 'netsh advfirewall firewall delete rule name=\\\"Valmora\\\"'
  Pop $0
  SetShellVarContext all
  StrCmp $LANGUAGE 2052 0 valmora_ask_english
    MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION '同时删除考试机的数据（user.ini、日志、崩溃转储）？' /SD IDNO IDYES valmora_remove_data IDNO valmora_keep_data
  valmora_ask_english:
    MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION 'Also delete the data of this exam machine (user.ini, logs, crash dumps)?' /SD IDNO IDYES valmora_remove_data IDNO valmora_keep_data
  valmora_remove_data:
    RMDir /r '$APPDATA\\\\Valmora'
  valmora_keep_data:
")
