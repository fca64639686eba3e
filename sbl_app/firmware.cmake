# The example applications, linked for application slot 1 (0x2000): sblapp_i2c (re-enters the
# boot loader on a key press), sblapp_spi (blinks an LED) and sblapp_spi_var (the same blink
# with the key files' SPI pin setup, for the secure variant). Each is its main module with the
# applications' start-up, SystemInit at 24 MHz (qvt_sysinit_app replaces the library's) and the
# drivers. Their vector word 7 stays 0.
include(QvtFirmware)

set(sblapp_i2c_SOURCES ${CMAKE_CURRENT_LIST_DIR}/sblapp_i2c/src/main.cpp)
set(sblapp_spi_SOURCES ${CMAKE_CURRENT_LIST_DIR}/sblapp_spi/src/main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sblapp_spi/src/image_header.cpp)
# The same code as sblapp_spi, with a header of its own.
set(sblapp_spi_var_SOURCES ${CMAKE_CURRENT_LIST_DIR}/sblapp_spi/src/main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sblapp_spi_var/src/image_header.cpp)
foreach(app sblapp_i2c sblapp_spi sblapp_spi_var)
  qvt_firmware_image(${app}
    LINKER_SCRIPT ${QVT_ROOT}/common/startup/sblapp.ld
    SOURCES ${${app}_SOURCES}
    LIBS app_startup qvt_sysinit_app qvt_drivers
    VECTOR_CHECKSUM ZERO)
  target_include_directories(${app} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/inc ${QVT_ROOT}/sbl_inc)
endforeach()
