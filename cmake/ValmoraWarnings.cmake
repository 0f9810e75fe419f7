# One interface target carries the warning flags, the Qt hygiene defines and the 32-bit link option for every
# target of the project.
add_library(vlm_warnings INTERFACE)

# The GNU linker's spelling of /LARGEADDRESSAWARE, for a MinGW build of the 32-bit programs. tests/win links a
# program with this same variable and reads the flag back from its header.
set(VALMORA_GNU_LARGE_ADDRESS_AWARE -Wl,--large-address-aware)

if(MSVC)
  target_compile_options(vlm_warnings INTERFACE /W4 /WX /utf-8 /permissive-)
  # The 32-bit programs get 4 GB of address space on 64-bit Windows instead of 2: the web engine of a long exam
  # runs out of the 2 GB first.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(vlm_warnings INTERFACE /LARGEADDRESSAWARE)
  endif()
else()
  target_compile_options(vlm_warnings INTERFACE
    -Wall -Wextra -Werror -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
    # Log locations read src/vlm/main.cpp, not the path of whoever built the binary.
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  if(MINGW AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(vlm_warnings INTERFACE ${VALMORA_GNU_LARGE_ADDRESS_AWARE})
  endif()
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

# Undefined behaviour stops the program, except the one kind that a dependency's headers commit (see
# tests/sanitizer/ubsan.supp): a suppression only works on a check that can recover, and halt_on_error=1 in
# UBSAN_OPTIONS still stops at every report that is not suppressed.
set(VALMORA_UBSAN_RECOVER -fno-sanitize-recover=undefined -fsanitize-recover=pointer-overflow)

if(VALMORA_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "VALMORA_SANITIZE is for GCC and Clang builds")
  endif()
  target_compile_options(vlm_warnings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    ${VALMORA_UBSAN_RECOVER})
  target_link_options(vlm_warnings INTERFACE -fsanitize=address,undefined)
endif()

if(VALMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VALMORA_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Every library carries the fuzzer's coverage and the sanitizers; only the fuzz targets link its main.
  target_compile_options(vlm_warnings INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer ${VALMORA_UBSAN_RECOVER})
  target_link_options(vlm_warnings INTERFACE -fsanitize=address,undefined)
endif()
