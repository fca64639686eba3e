# Hardware-layer drivers, target build: static library qvt_drivers that every firmware image
# links, plus the per-image replacements as object libraries (linked objects take precedence
# over the archive's definitions): qvt_sysinit_app (SystemInit at 24 MHz, the example
# applications) and qvt_iap_qvt6x (IAP entry 0x1FFF1FF1, the QVT6x build).
include(${CMAKE_CURRENT_LIST_DIR}/drivers_sources.cmake)

add_library(qvt_drivers STATIC ${QVT_DRIVERS_SOURCES})
target_include_directories(qvt_drivers PUBLIC ${QVT_DRIVERS_INCLUDES})

add_library(qvt_sysinit_app OBJECT ${QVT_SYSINIT_APP_SOURCE})
target_link_libraries(qvt_sysinit_app PUBLIC qvt_drivers)
add_library(qvt_iap_qvt6x OBJECT ${QVT_IAP_QVT6X_SOURCE})
target_link_libraries(qvt_iap_qvt6x PUBLIC qvt_drivers)
