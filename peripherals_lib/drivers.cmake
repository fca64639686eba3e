# Hardware-layer drivers (GPIO, switch matrix, system control, clock set-up, CRC engine, flash
# programming over the boot ROM), host build: the same sources as the firmware's qvt_drivers,
# compiled natively against the chip model behind qvt_hal_host.
include(${CMAKE_CURRENT_LIST_DIR}/drivers_sources.cmake)

add_library(qvt_drivers_host STATIC ${QVT_DRIVERS_SOURCES})
target_include_directories(qvt_drivers_host PUBLIC ${QVT_DRIVERS_INCLUDES})
target_link_libraries(qvt_drivers_host PUBLIC qvt_hal_host)

# Per-image replacements, linked as objects so they take precedence over the library's
# definitions: SystemInit at 24 MHz for the example applications, the IAP entry of QVT6x.
add_library(qvt_sysinit_app_host OBJECT ${QVT_SYSINIT_APP_SOURCE})
target_link_libraries(qvt_sysinit_app_host PUBLIC qvt_drivers_host)
add_library(qvt_iap_qvt6x_host OBJECT ${QVT_IAP_QVT6X_SOURCE})
target_link_libraries(qvt_iap_qvt6x_host PUBLIC qvt_drivers_host)
