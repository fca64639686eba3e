# Warnings of our own code, for the host and the firmware project alike.
#
# QVT_WERROR (default OFF; `./run test` turns it on) makes every warning an error: the compiler's
# through CMake's COMPILE_WARNING_AS_ERROR (so `cmake --compile-no-warning-as-error` still
# overrides it locally), the linker's through --fatal-warnings. It applies to the targets defined
# after this file is included, which are only our own: GoogleTest and Unicorn come prebuilt.
# Custom commands that run the assembler or linker directly add QVT_WERROR_AS_FLAGS or
# QVT_WERROR_LD_FLAGS to their command lines.
option(QVT_WERROR "Treat compiler and linker warnings of our own targets as errors" OFF)

add_compile_options(-Wall -Wextra)

set(QVT_WERROR_AS_FLAGS "")
set(QVT_WERROR_LD_FLAGS "")
if(QVT_WERROR)
  set(CMAKE_COMPILE_WARNING_AS_ERROR ON)
  add_link_options(LINKER:--fatal-warnings)
  set(QVT_WERROR_AS_FLAGS -Wa,--fatal-warnings)
  set(QVT_WERROR_LD_FLAGS --fatal-warnings)
endif()
