# One interface target carries the warning flags and the Qt hygiene defines for every target of the project.
add_library(vlm_warnings INTERFACE)

if(MSVC)
  target_compile_options(vlm_warnings INTERFACE /W4 /WX /utf-8 /permissive-)
else()
  target_compile_options(vlm_warnings INTERFACE
    -Wall -Wextra -Werror -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
    # Log locations read src/vlm/main.cpp, not the path of whoever built the binary.
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
endif()

target_compile_definitions(vlm_warnings INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING
  QT_USE_QSTRINGBUILDER
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_DISABLE_DEPRECATED_BEFORE=0x050F00
  # Release builds keep file, line and function in every log line.
  QT_MESSAGELOGCONTEXT)

if(WIN32)
  target_compile_definitions(vlm_warnings INTERFACE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()

if(VALMORA_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "VALMORA_SANITIZE is for GCC and Clang builds")
  endif()
  target_compile_options(vlm_warnings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vlm_warnings INTERFACE -fsanitize=address,undefined)
endif()
