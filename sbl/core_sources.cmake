# Sources of the boot loader core modules (command processor and host IRQ line, flash access,
# CRC check and pin-setup check), shared by the host build (core.cmake) and the target build
# (core_fw.cmake) so that a module added here lands in both.
set(SBL_CORE_SOURCES
    ${QVT_ROOT}/sbl/sl_hostif.cpp
    ${QVT_ROOT}/sbl/sl_flash.cpp
    ${QVT_ROOT}/sbl/sl_crc_check.cpp
    ${QVT_ROOT}/sbl/sl_pin_manager.cpp)
