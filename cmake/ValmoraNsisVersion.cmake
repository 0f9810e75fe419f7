# The NSIS a release installer is built with. The service runs an update's installer as SYSTEM; NSIS before 3.11
# unpacked its plug-ins into a temporary folder that standard accounts could race, and 3.12 fixed the rest of
# that, so a release refuses anything older. The script check of the tests (tests/win/nsis) builds nothing to
# ship and keeps working with Debian's 3.08.
#
# Also a script: cmake -DMAKENSIS=<path> -P ValmoraNsisVersion.cmake
set(VALMORA_NSIS_MINIMUM 3.12)

function(valmora_require_nsis makensis)
  if(NOT makensis)
    message(FATAL_ERROR "makensis not found: a release installer needs NSIS ${VALMORA_NSIS_MINIMUM} or later "
                        "(https://nsis.sourceforge.io); put its folder on PATH")
  endif()
  execute_process(COMMAND "${makensis}" -VERSION OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  if(NOT _out MATCHES "^v?([0-9]+\\.[0-9]+)")
    string(STRIP "${_out}${_err}" _said)
    message(FATAL_ERROR "cannot tell the NSIS version of ${makensis} (it said \"${_said}\"): a release installer "
                        "needs NSIS ${VALMORA_NSIS_MINIMUM} or later")
  endif()
  set(_version ${CMAKE_MATCH_1})
  if(_version VERSION_LESS VALMORA_NSIS_MINIMUM)
    message(FATAL_ERROR "NSIS ${_version} (${makensis}) is older than ${VALMORA_NSIS_MINIMUM}, which a release "
                        "installer needs: older versions let a standard account swap files in the temporary "
                        "folder of an installer that runs as SYSTEM. Install NSIS ${VALMORA_NSIS_MINIMUM} or later.")
  endif()
  message(STATUS "NSIS ${_version} (${makensis})")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  valmora_require_nsis("${MAKENSIS}")
endif()
