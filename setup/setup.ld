/* The setup program's sections: as few as the loader and the linker allow, since
   each one costs a header and a padded end in the file.  The read-only data lies
   with the code, and the few bytes of initialised data with the import tables,
   which the loader writes as well.  Each imported function's member of an import
   library carries four bytes in .idata$7 that only name its library's head member,
   so that the archive search pulls the head in; the loader never reads them, and
   they are dropped (only the library names, from the tail members, stay).  The
   import lookup tables (.idata$4) are dropped too: they repeat the address tables
   before the loader fills those in, and a descriptor whose lookup table is 0 has
   the loader read the names from the address table itself.  The resources lie
   in the same section: the loader finds them by the resource directory entry,
   which the linker fills in only for a section named .rsrc, so post-link.py sets
   it from the map file's __rsrc_start__ and __rsrc_end__. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + . :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
    *(.rdata) *(SORT(.rdata$*)) *(.rodata*)
  }
  .idata BLOCK(__section_alignment__) :
  {
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(EXCLUDE_FILE(*:*s[0-9][0-9][0-9][0-9][0-9].o) .idata$7))
    *(.data) *(.data2) *(SORT(.data$*))
    . = ALIGN(4);
    __rsrc_start__ = .;
    KEEP (*(.rsrc)) KEEP (*(.rsrc$*))
    __rsrc_end__ = .;
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss) *(SORT(.bss$*)) *(COMMON)
  }
  /DISCARD/ :
  {
    *:*s[0-9][0-9][0-9][0-9][0-9].o(.idata$7)
    *(.idata$4)
    *(.debug$S) *(.debug$T) *(.debug$F) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*)
    *(.eh_frame*) *(.pdata*) *(.CRT*) *(.tls*) *(.reloc) *(.ctors*) *(.dtors*)
  }
}
