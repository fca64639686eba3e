# Firmware images for the target build.
#
# qvt_firmware_image(<name> LINKER_SCRIPT <file> LIBS <targets...> [SOURCES <files...>]
#                    [PAD_TO <bytes>] [VECTOR_CHECKSUM ON|ZERO] [KEEP_ERASED <from>:<to> ...])
#
# Links ${QVT_FW_DIR}/<name>.elf with its map file <name>.map, then the post-link step
# (qvt_postlink.py) writes <name>.bin, the flat image from the link address with 0xFF in every
# gap, padded with 0xFF to PAD_TO bytes (the build fails if the image is longer). Word 7 of the
# vector table becomes the two's complement of the sum of words 0-6 (ON) or is checked to be 0
# (ZERO), in the .bin and the .elf alike. KEEP_ERASED names image offset ranges [from, to) that
# must stay all 0xFF. The size report of arm-none-eabi-size is printed after each link.
#
# LIBS are linked in the order given, which must be the layer order from the top down (the
# boot loader modules before the drivers): each library may call only those after it, so a call
# from a lower layer up into a higher one fails to link. libgcc and the small C library follow
# for the helpers the compiler may call (division, memcpy, memset); object libraries among LIBS
# contribute all their objects (vector tables, start-up code).
find_program(QVT_PYTHON3 python3 REQUIRED)
set(QVT_POSTLINK ${CMAKE_CURRENT_LIST_DIR}/qvt_postlink.py)

function(qvt_firmware_image name)
  cmake_parse_arguments(F "" "LINKER_SCRIPT;PAD_TO;VECTOR_CHECKSUM" "LIBS;SOURCES;KEEP_ERASED"
                        ${ARGN})
  if(NOT F_LINKER_SCRIPT)
    message(FATAL_ERROR "qvt_firmware_image(${name}): LINKER_SCRIPT is required")
  endif()
  if(NOT F_VECTOR_CHECKSUM)
    set(F_VECTOR_CHECKSUM ON)
  endif()
  if(NOT F_VECTOR_CHECKSUM MATCHES "^(ON|ZERO)$")
    message(FATAL_ERROR "qvt_firmware_image(${name}): VECTOR_CHECKSUM must be ON or ZERO")
  endif()

  set(elf ${QVT_FW_DIR}/${name}.elf)
  set(bin ${QVT_FW_DIR}/${name}.bin)
  set(map ${QVT_FW_DIR}/${name}.map)

  add_executable(${name} ${F_SOURCES})
  set_target_properties(${name} PROPERTIES
    SUFFIX ".elf"
    RUNTIME_OUTPUT_DIRECTORY ${QVT_FW_DIR}
    LINK_DEPENDS ${F_LINKER_SCRIPT})
  target_link_options(${name} PRIVATE -T${F_LINKER_SCRIPT} -Wl,-Map=${map} -Wl,--cref)
  target_link_libraries(${name} PRIVATE ${F_LIBS} c_nano gcc)

  set(postlink_args --elf ${elf} --bin ${bin} --objcopy ${CMAKE_OBJCOPY}
                    --vector-checksum ${F_VECTOR_CHECKSUM})
  if(F_PAD_TO)
    list(APPEND postlink_args --pad-to ${F_PAD_TO})
  endif()
  foreach(range ${F_KEEP_ERASED})
    list(APPEND postlink_args --keep-erased ${range})
  endforeach()

  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${QVT_PYTHON3} ${QVT_POSTLINK} ${postlink_args}
    COMMAND ${CMAKE_SIZE} ${elf}
    BYPRODUCTS ${bin}
    COMMENT "Post-link ${name}: ${name}.bin"
    VERBATIM)
endfunction()
