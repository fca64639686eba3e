# Sources of the boot loader core modules (command processor and host IRQ line, flash access,
# CRC check and pin-setup check), shared by the host build (core.cmake) and the target build
# (core_fw.cmake) so that a module added here lands in both.
#
# The files after the first four each hold one step that an image may replace by linking its
# own definition (the library's member is then not pulled in): the secure variant does so.
set(SBL_CORE_SOURCES
    ${QVT_ROOT}/sbl/sl_hostif.cpp
    ${QVT_ROOT}/sbl/sl_flash.cpp
    ${QVT_ROOT}/sbl/sl_crc_check.cpp
    ${QVT_ROOT}/sbl/sl_pin_manager.cpp
    ${QVT_ROOT}/sbl/sl_hostif_init.cpp
    ${QVT_ROOT}/sbl/sl_hostif_dispatch.cpp
    ${QVT_ROOT}/sbl/sl_cmd_probe.cpp
    ${QVT_ROOT}/sbl/sl_cmd_write_block.cpp
    ${QVT_ROOT}/sbl/sl_cmd_write_subblock.cpp
    ${QVT_ROOT}/sbl/sl_flash_write_block.cpp
    ${QVT_ROOT}/sbl/sl_pin_check.cpp)
