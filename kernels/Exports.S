/* The exported kernel entries. Their names begin with a digit, which no C++
   identifier may, so each is a stub here that jumps through its slot in
   KernelEntrySlots with the caller's arguments untouched. */
#include "kernels/KernelNames.h"

#define QV_ENTRY_STUB(index, name, field) \
    .globl #name ; \
    .type #name, @function ; \
    .p2align 4 ; \
    #name: ; \
    jmp *KernelEntrySlots + 8 * (index)(%rip) ; \
    .size #name, . - #name ;

    .text
QV_KERNEL_ENTRIES(QV_ENTRY_STUB)

    .section .note.GNU-stack, "", @progbits
