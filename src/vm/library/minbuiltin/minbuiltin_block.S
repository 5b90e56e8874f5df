/* The minimal builtin's block, written by declgen at build time. The object
   is rebuilt whenever the block changes (OBJECT_DEPENDS). */
#if defined(__ELF__)
  .section .rodata.minbuiltin_block,"a",@progbits
#endif
  .balign 16
  .globl tq_minbuiltin_block_begin
tq_minbuiltin_block_begin:
  .incbin "minbuiltin.abc"
  .globl tq_minbuiltin_block_end
tq_minbuiltin_block_end:
#if defined(__ELF__)
  .section .note.GNU-stack,"",@progbits
#endif
