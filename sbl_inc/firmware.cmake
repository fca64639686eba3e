# Target side of the shared definitions: the header-only interface, and a static library whose
# one translation unit proves the record layouts and the cipher on arm-none-eabi-g++.
add_library(sl_protocol INTERFACE)
target_include_directories(sl_protocol INTERFACE ${QVT_ROOT}/sbl_inc)

add_library(sl_layout_check STATIC ${QVT_ROOT}/sbl_inc/layout_check.cpp)
target_link_libraries(sl_layout_check PUBLIC sl_protocol)
