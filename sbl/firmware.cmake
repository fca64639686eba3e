# Target build of the boot loader: the module libraries of the command processor
# (core_fw.cmake: sbl_core) and of the host transports (transport_fw.cmake: sbl_transport), then
# the two images, which differ only in their transport binding:
#   sbl      SPI0 slave, host IRQ line on P0_14
#   sbl_i2c  I2C0 slave (SCL P0_14, SDA P0_7), host IRQ line on P0_15
include(QvtFirmware)

foreach(part core_fw transport_fw)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${part}.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/${part}.cmake)
  endif()
endforeach()

set(SBL_BOOT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sl_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sl_app_entry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sl_app_entry_place.cpp)

set(SBL_MISSING "")
foreach(lib sbl_core sbl_transport qvt_drivers sbl_startup)
  if(NOT TARGET ${lib})
    list(APPEND SBL_MISSING ${lib})
  endif()
endforeach()

if(SBL_MISSING)
  message(WARNING "boot loader images not built: missing libraries ${SBL_MISSING}")
else()
  foreach(variant spi i2c)
    if(variant STREQUAL "spi")
      set(image sbl)
    else()
      set(image sbl_i2c)
    endif()
    qvt_firmware_image(${image}
      LINKER_SCRIPT ${QVT_ROOT}/common/startup/sbl.ld
      SOURCES ${SBL_BOOT_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/sl_transport_${variant}.cpp
      LIBS sbl_startup sbl_core sbl_transport qvt_drivers
      PAD_TO 8192
      VECTOR_CHECKSUM ON
      KEEP_ERASED 0x200:0x300)
  endforeach()
endif()
