# Sources of the boot loader's host transports (SPI slave transport and driver, I2C slave
# transport, slave step and generic I2C set-up), shared by the host build (transport.cmake) and
# the target build (transport_fw.cmake) so that a module added here lands in both.
set(SBL_TRANSPORT_SOURCES
    ${QVT_ROOT}/sbl/sl_hostif_spi.cpp
    ${QVT_ROOT}/sbl/spis_qvt.cpp
    ${QVT_ROOT}/sbl/sl_hostif_i2c.cpp
    ${QVT_ROOT}/sbl/i2cs_qvt.cpp
    ${QVT_ROOT}/sbl/i2c_common_qvt.cpp)
