# add_valmora_test(NAME name SOURCES ... [LIBS ...] LABELS unit|gui|net|win|e2e [ENV VAR=value ...])
#
# One executable per test class. Tests labelled gui or e2e run on a fresh Xvfb display with a window manager
# (scripts/with-display); the others run with the offscreen platform so that nothing needs a display.
find_package(Qt5 5.15 REQUIRED COMPONENTS Test)

function(add_valmora_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt5::Test vlm_warnings ${T_LIBS})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)

  set(env "QT_LOGGING_RULES=qt.qpa.*=false" "QTWEBENGINE_DISABLE_SANDBOX=1"
          "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu" ${T_ENV})
  if("gui" IN_LIST T_LABELS OR "e2e" IN_LIST T_LABELS)
    add_test(NAME ${T_NAME} COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND $<TARGET_FILE:${T_NAME}>)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(VALMORA_SANITIZE)
    # Any report fails the test; the suppressions hold only reports from code that is not ours.
    set(supp ${PROJECT_SOURCE_DIR}/tests/sanitizer)
    list(APPEND env "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1"
                    "LSAN_OPTIONS=suppressions=${supp}/lsan.supp:print_suppressions=0"
                    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=${supp}/ubsan.supp")
    # No GLX for the windows these tests show: Mesa's GLX start-up leaks a buffer from within its driver, which
    # it unloads before exit, so that no suppression can name it. The widgets tested draw without OpenGL.
    list(APPEND env "QT_XCB_GL_INTEGRATION=none")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
endfunction()
