// Fault and default handlers shared by the boot loader's and the example applications' vector
// tables.
#pragma once

[[noreturn]] void NMI_Handler(void);
[[noreturn]] void HardFault_Handler(void);
[[noreturn]] void SVC_Handler(void);
[[noreturn]] void PendSV_Handler(void);
[[noreturn]] void SysTick_Handler(void);
// Every interrupt line without a handler of its own.
[[noreturn]] void IntDefaultHandler(void);
