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

# qvt_layer_check(<name> LAYERS <library>[:<hook>|<hook>...] ...)
#
# Target <name>, part of every build, that fails when a module library calls up the layers:
# LAYERS lists the libraries lowest first, and each may use only its own symbols, those of the
# libraries before it and of the C and compiler runtime, plus the hooks named for it (demangled
# symbols that the images define for it). The layered link of the images alone would let such
# a call through whenever the higher library is linked in for another reason.
set(QVT_LAYER_CHECK ${CMAKE_CURRENT_LIST_DIR}/qvt_layer_check.py)

function(qvt_layer_check name)
  cmake_parse_arguments(L "" "" "LAYERS" ${ARGN})
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -print-file-name=libc_nano.a
                  OUTPUT_VARIABLE libc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -print-libgcc-file-name
                  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(args --nm ${CMAKE_NM} --runtime ${libc} --runtime ${libgcc})
  set(libs)
  foreach(layer ${L_LAYERS})
    string(FIND "${layer}" ":" colon)
    if(colon EQUAL -1)
      set(lib ${layer})
      set(hooks "")
    else()
      string(SUBSTRING "${layer}" 0 ${colon} lib)
      math(EXPR from "${colon} + 1")
      string(SUBSTRING "${layer}" ${from} -1 hooks)
    endif()
    list(APPEND args --layer "${lib}=$<TARGET_FILE:${lib}>:${hooks}")
    list(APPEND libs ${lib})
  endforeach()
  add_custom_target(${name} ALL
    COMMAND ${QVT_PYTHON3} ${QVT_LAYER_CHECK} ${args}
    DEPENDS ${libs}
    COMMENT "Layer check: ${libs}"
    VERBATIM)
endfunction()
