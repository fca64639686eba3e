# Host transports of the boot loader for the host build: the SPI slave transport with its slave
# driver, and the I2C slave transport with its slave step and generic I2C set-up.
include(${CMAKE_CURRENT_LIST_DIR}/transport_sources.cmake)
add_library(sbl_transport_host STATIC ${SBL_TRANSPORT_SOURCES})
target_include_directories(sbl_transport_host PUBLIC ${QVT_ROOT}/sbl/transport_inc)
target_link_libraries(sbl_transport_host PUBLIC sbl_core_host qvt_drivers_host)
