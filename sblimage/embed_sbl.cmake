# Turns the flash image of the secure boot loader into the C++ source that defines embeddedSbl.
# Run at build time as
#   cmake -DINPUT=<image.bin> -DOUTPUT=<file.cpp> -P embed_sbl.cmake
# The image must be exactly 8192 bytes with its key area (0x200 to 0x2FF) erased: a factory image
# writes the key there, so an image that already holds anything in it would give a wrong or
# half-installed key on every part programmed from it.
cmake_minimum_required(VERSION 3.25)

set(image_bytes 8192)
set(key_area_from 512)  # SL_KEY_ADDR
set(key_area_to 768)    # SL_KEY_AREA_END

if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "embed_sbl.cmake: INPUT and OUTPUT must be given")
endif()
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "embedded boot loader image ${INPUT} does not exist: build the firmware "
                      "image first, or point QVT_EMBEDDED_SBL at an 8192-byte boot loader image")
endif()

file(SIZE "${INPUT}" size)
if(NOT size EQUAL image_bytes)
  message(FATAL_ERROR "embedded boot loader image ${INPUT} is ${size} bytes, it must be exactly "
                      "${image_bytes}")
endif()

file(READ "${INPUT}" hex HEX)
string(TOLOWER "${hex}" hex)
math(EXPR key_hex_from "${key_area_from} * 2")
math(EXPR key_hex_len "(${key_area_to} - ${key_area_from}) * 2")
string(SUBSTRING "${hex}" ${key_hex_from} ${key_hex_len} key_area)
if(NOT key_area MATCHES "^f+$")
  message(FATAL_ERROR "embedded boot loader image ${INPUT}: its key area 0x200 to 0x2FF is not "
                      "erased (all 0xFF)")
endif()

# 16 bytes to a line: the digits are cut into 4-byte groups, four groups make a line, then each
# byte becomes a 0x.. literal and the blanks between the groups go.
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
                     "\\1 " hex "${hex}")
string(REGEX REPLACE "([0-9a-f]+ [0-9a-f]+ [0-9a-f]+ [0-9a-f]+ )" "    \\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
string(REPLACE ", " "," hex "${hex}")

set(text "// Generated at build time from ${INPUT} by embed_sbl.cmake; do not edit.
#include \"embedded_sbl.h\"

extern const uint8_t embeddedSbl[SBL_IMAGE_SZ] = {
${hex}};
")

# Written only when it changed, so that a firmware rebuild with the same image recompiles nothing.
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
