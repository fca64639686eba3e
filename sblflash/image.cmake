# The updater's image file loader (raw binary, Intel HEX, ELF32) as a library of its own, so the
# unit tests use it without the program.
add_library(sblflash_image STATIC ${CMAKE_CURRENT_LIST_DIR}/image_file.cpp)
target_include_directories(sblflash_image PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(sblflash_image PUBLIC sl_protocol)
