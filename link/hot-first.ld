/* Added to LLD's default layout: the code a pass runs from outside .text (the
   start-up and exit hooks, and the IRELATIVE stubs through which every call to
   a CPU-specific string function goes) sits just before .text, beside the hot
   code, instead of after the end of .text in a window of its own. */
SECTIONS {
  .init : { KEEP (*(SORT_NONE(.init))) }
  .fini : { KEEP (*(SORT_NONE(.fini))) }
  .iplt : { *(.iplt) }
} INSERT BEFORE .text;

/* glibc's table of thread-specific data keys (16 KiB, never touched by a
   program of one thread) would otherwise sit in the middle of .bss, between
   the start-up's variables, and spread them over one page more. */
SECTIONS {
  .bss.cold (NOLOAD) : { *libc.a:pthread_keys.o(.bss .bss.*) }
} INSERT AFTER __libc_freeres_ptrs;

/* The C locale's character tables (56 KiB) and printf's tables of powers of
   ten (14 KiB), which a pass never reads, go after the rest of the read-only
   data. Otherwise they sit between what it does read (the start-up's
   tables, the loader's search paths, ours, the first bytes of .eh_frame
   that the start-up looks at) and spread it over two 64 KiB windows. */
SECTIONS {
  .rodata.cold : { *libc.a:C-ctype.o(.rodata .rodata.*) *libc.a:fpioconst.o(.rodata .rodata.*) }
} INSERT AFTER .eh_frame;
