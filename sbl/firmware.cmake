# Target build of the boot loader: the module libraries of the command processor
# (core_fw.cmake: sbl_core) and of the host transports (transport_fw.cmake: sbl_transport), then
# the two images, which differ only in their transport binding:
#   sbl      SPI0 slave, host IRQ line on P0_14
#   sbl_i2c  I2C0 slave (SCL P0_14, SDA P0_7), host IRQ line on P0_15
include(QvtFirmware)

include(${CMAKE_CURRENT_LIST_DIR}/core_fw.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/transport_fw.cmake)

set(SBL_BOOT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sl_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sl_app_entry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sl_app_entry_place.cpp)

# The boot loader images are optimised as a whole at link time: calls between the modules are
# inlined or dropped where that is smaller, which the 4 KB budget of the boot loader needs.
# The objects keep their ordinary code as well, so images linked without link-time
# optimisation (the example applications share qvt_drivers) are built as before. The start-up
# objects stay ordinary objects: the linker script places their code below the key area by
# object name.
set(SBL_LTO_COMPILE -flto -ffat-lto-objects)
# Module variables that the images themselves only write (the start decision, the clock
# figures) stay real variables in RAM, where a debugger or a test of the image finds them.
set(SBL_LTO_LINK -flto -Os)
foreach(var App_CRC_Flag1 fro_clk fro_div_clk lposc_clk main_clk system_ahb_clk)
  list(APPEND SBL_LTO_LINK -Wl,--undefined=${var})
endforeach()
foreach(lib sbl_core sbl_transport qvt_drivers)
  target_compile_options(${lib} PRIVATE ${SBL_LTO_COMPILE})
endforeach()
foreach(variant spi i2c)
  if(variant STREQUAL "spi")
    set(image sbl)
  else()
    set(image sbl_i2c)
  endif()
  qvt_firmware_image(${image}
    LINKER_SCRIPT ${QVT_ROOT}/common/startup/sbl.ld
    SOURCES ${SBL_BOOT_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/sl_transport_${variant}.cpp
    LIBS sbl_startup sbl_transport sbl_core qvt_drivers
    PAD_TO 8192
    VECTOR_CHECKSUM ON
    KEEP_ERASED 0x200:0x300)
  target_compile_options(${image} PRIVATE ${SBL_LTO_COMPILE})
  target_link_options(${image} PRIVATE ${SBL_LTO_LINK})
endforeach()

# The module libraries call only down the layers. The boot flow (doCleanBoot) and the transport
# binding (g_hostIfRearm) are the images' own sources, which sbl_core calls by design.
qvt_layer_check(sbl_layer_check
  LAYERS qvt_drivers "sbl_core:doCleanBoot(unsigned long)|g_hostIfRearm" sbl_transport)
