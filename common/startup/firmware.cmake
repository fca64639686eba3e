# Start-up code of the firmware images, as object libraries so that every object (vector
# tables, reset entries) is linked whether or not something refers to it:
#   sbl_startup  the boot loader's vector table, reset entry, re-entry from an application,
#                variable initialisation and the hand-over to an application
#   app_startup  the example applications' vector table and reset entry
#   sblvariant_startup  the boot loader's start-up without its vector table (secure variant)
# All carry the fault and default handlers (fault_handlers.cpp).
# The linker scripts sbl.ld, sblvariant.ld and sblapp.ld beside them lay the images out.
set(QVT_STARTUP_INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
    ${QVT_ROOT}/sbl_inc
    ${QVT_ROOT}/sbl/core_inc
    ${QVT_ROOT}/sbl/transport_inc
    ${QVT_ROOT}/peripherals_lib/inc
    ${QVT_ROOT}/common/inc)

add_library(sbl_startup OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/sbl_vectors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fault_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sbl_startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handover.cpp)
target_include_directories(sbl_startup PUBLIC ${QVT_STARTUP_INCLUDES})

add_library(app_startup OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/fault_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_startup.cpp)
target_include_directories(app_startup PUBLIC ${QVT_STARTUP_INCLUDES})

# Each fault handler keeps a loop of its own instead of being folded into one.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/fault_handlers.cpp
  PROPERTIES COMPILE_OPTIONS "-fno-ipa-icf")

# The secure variant's start-up: the same reset entry, re-entry, variable initialisation,
# hand-over and fault handlers; its vector table is the variant's own (sblvariant/), and its
# linker script sblvariant.ld gives it the larger stack of the QVT6x part.
add_library(sblvariant_startup OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/fault_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sbl_startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handover.cpp)
target_include_directories(sblvariant_startup PUBLIC ${QVT_STARTUP_INCLUDES})
