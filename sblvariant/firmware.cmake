# The secure variant of the boot loader (sblvariant.bin, 8192 bytes), for the QVT6x part: built
# from the sbl module libraries (sbl/firmware.cmake: sbl_core, sbl_transport) with its own
# modules linked in place of the library members they replace (Hostif_Init,
# processHostIfPacket, doCmdProbe, doCmdWriteBlock, doCmdWriteSubBlock, flashWriteBlock,
# pinCheckValidHostif), its own boot flow, re-entry and vector table, and the IAP entry of QVT6x.
# Secure mode, detection of the host interface and the five interfaces are its own modules.
set(SBLVARIANT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vl_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vl_app_entry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vl_vectors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vl_secure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vl_access.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vl_hostif.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vl_flash_write_block.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vl_pin_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vl_transport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vl_detect.cpp
    ${QVT_ROOT}/sbl/sl_app_entry_place.cpp)

qvt_firmware_image(sblvariant
  LINKER_SCRIPT ${QVT_ROOT}/common/startup/sblvariant.ld
  SOURCES ${SBLVARIANT_SOURCES}
  LIBS sblvariant_startup qvt_iap_qvt6x sbl_transport sbl_core qvt_drivers
  PAD_TO 8192
  VECTOR_CHECKSUM ON
  KEEP_ERASED 0x200:0x300)
target_include_directories(sblvariant PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# Packet buffers are read and written in place as word records, as in sbl_core.
target_compile_options(sblvariant PRIVATE ${SBL_LTO_COMPILE} -fno-strict-aliasing)
target_link_options(sblvariant PRIVATE ${SBL_LTO_LINK})
