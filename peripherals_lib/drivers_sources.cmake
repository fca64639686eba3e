# Sources and include directories of the drivers, shared by the host and the target build.
set(QVT_DRIVERS_SOURCES
    ${QVT_ROOT}/peripherals_lib/src/gpio.cpp
    ${QVT_ROOT}/peripherals_lib/src/swm.cpp
    ${QVT_ROOT}/peripherals_lib/src/syscon.cpp
    ${QVT_ROOT}/common/src/system.cpp
    ${QVT_ROOT}/common/src/system_init.cpp
    ${QVT_ROOT}/peripherals_lib/src/crc_qvt.cpp
    ${QVT_ROOT}/utilities_lib/src/FlashPrg.cpp
    ${QVT_ROOT}/utilities_lib/src/FlashPrg_entry.cpp)
set(QVT_DRIVERS_INCLUDES
    ${QVT_ROOT}/peripherals_lib/inc
    ${QVT_ROOT}/common/inc
    ${QVT_ROOT}/sbl_inc
    ${QVT_ROOT}/utilities_lib/inc)
set(QVT_SYSINIT_APP_SOURCE ${QVT_ROOT}/common/src/system_init_app.cpp)
set(QVT_IAP_QVT6X_SOURCE ${QVT_ROOT}/utilities_lib/src/FlashPrg_entry_qvt6x.cpp)
