# Boot loader core modules for the target: command processor and host IRQ line, flash access,
# CRC check and pin-setup check.
include(${CMAKE_CURRENT_LIST_DIR}/core_sources.cmake)
add_library(sbl_core STATIC ${SBL_CORE_SOURCES})
target_include_directories(sbl_core PUBLIC ${QVT_ROOT}/sbl/core_inc)
target_link_libraries(sbl_core PUBLIC qvt_drivers)
# Packet buffers are read and written in place as word records.
target_compile_options(sbl_core PRIVATE -fno-strict-aliasing)
