# Boot loader core modules for the host build: command processor and host IRQ line, flash access,
# CRC check and pin-setup check. Consumers also link the boot flow (doCleanBoot) and define
# g_hostIfRearm through a transport binding or a test file.
include(${CMAKE_CURRENT_LIST_DIR}/core_sources.cmake)
add_library(sbl_core_host STATIC ${SBL_CORE_SOURCES})
target_include_directories(sbl_core_host PUBLIC ${QVT_ROOT}/sbl/core_inc)
target_link_libraries(sbl_core_host PUBLIC sl_protocol qvt_drivers_host)
# Packet buffers are read and written in place as word records.
target_compile_options(sbl_core_host PRIVATE -fno-strict-aliasing)
if(QVT_FUZZ)
  # Coverage feedback for the command processor fuzzer.
  target_compile_options(sbl_core_host PRIVATE -fsanitize=fuzzer-no-link,address)
endif()
