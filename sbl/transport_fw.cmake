# Host transports of the boot loader for the target: SPI slave transport and driver, I2C slave
# transport, slave step and generic I2C set-up. Each image links the library; its transport
# binding decides which transport runs, and --gc-sections drops the other.
include(${CMAKE_CURRENT_LIST_DIR}/transport_sources.cmake)
add_library(sbl_transport STATIC ${SBL_TRANSPORT_SOURCES})
target_include_directories(sbl_transport PUBLIC ${QVT_ROOT}/sbl/transport_inc)
target_link_libraries(sbl_transport PUBLIC sbl_core qvt_drivers)
