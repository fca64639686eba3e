# Boot flow for the host build: sl_main (its main renamed sbl_main so that it does not clash with
# a test runner's main), sl_app_entry, the host start-up entries and the hand-over, with the SPI
# transport binding (sbl_boot_host) or the I2C one (sbl_boot_i2c_host).
set(SBL_BOOT_HOST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sl_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sl_app_entry.cpp
    ${QVT_ROOT}/common/startup/sbl_startup_host.cpp
    ${QVT_ROOT}/common/startup/handover.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sl_main.cpp
  PROPERTIES COMPILE_DEFINITIONS main=sbl_main)

foreach(variant spi i2c)
  if(variant STREQUAL "spi")
    set(lib sbl_boot_host)
  else()
    set(lib sbl_boot_i2c_host)
  endif()
  add_library(${lib} STATIC ${SBL_BOOT_HOST_SOURCES}
              ${CMAKE_CURRENT_LIST_DIR}/sl_transport_${variant}.cpp)
  target_include_directories(${lib} PUBLIC ${QVT_ROOT}/sbl/core_inc ${QVT_ROOT}/common/startup)
  target_link_libraries(${lib} PUBLIC sbl_transport_host sbl_core_host qvt_drivers_host)
endforeach()
