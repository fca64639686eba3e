# Assembles the CPU runner's test programs into flat images:
#   ${QVT_VBOARD_TEST_FW_DIR}/<name>.bin and <name>.sym (symbol table from nm).
# Target `vboard_test_programs` builds them all.
include_guard(GLOBAL)

find_program(QVT_ARM_GCC arm-none-eabi-gcc REQUIRED)
find_program(QVT_ARM_LD arm-none-eabi-ld REQUIRED)
find_program(QVT_ARM_OBJCOPY arm-none-eabi-objcopy REQUIRED)
find_program(QVT_ARM_NM arm-none-eabi-nm REQUIRED)

set(QVT_VBOARD_TEST_FW_SRC ${QVT_ROOT}/vboard/tests-fw)
set(QVT_VBOARD_TEST_FW_DIR ${CMAKE_BINARY_DIR}/vboard-test-fw)

set(outputs)
foreach(p loop poll busywait irq primask reset rom fault wfi gpio i2c_stall svc irq_release psp ramexec powercut reset_irq
    host_wait pin_echo slave_loop)
  set(src ${QVT_VBOARD_TEST_FW_SRC}/${p}.S)
  set(out ${QVT_VBOARD_TEST_FW_DIR}/${p})
  add_custom_command(OUTPUT ${out}.bin ${out}.sym
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QVT_VBOARD_TEST_FW_DIR}
    COMMAND ${QVT_ARM_GCC} -mcpu=cortex-m0plus -mthumb ${QVT_WERROR_AS_FLAGS} -c
            -x assembler-with-cpp -I${QVT_VBOARD_TEST_FW_SRC} ${src} -o ${out}.o
    COMMAND ${QVT_ARM_LD} ${QVT_WERROR_LD_FLAGS} -T ${QVT_VBOARD_TEST_FW_SRC}/tests.ld ${out}.o
            -o ${out}.elf
    COMMAND ${QVT_ARM_OBJCOPY} -O binary ${out}.elf ${out}.bin
    COMMAND sh -c "${QVT_ARM_NM} ${out}.elf > ${out}.sym"
    DEPENDS ${src} ${QVT_VBOARD_TEST_FW_SRC}/common.inc ${QVT_VBOARD_TEST_FW_SRC}/tests.ld
    VERBATIM)
  list(APPEND outputs ${out}.bin ${out}.sym)
endforeach()
add_custom_target(vboard_test_programs DEPENDS ${outputs})
