// Public interface of libAmbrel.so.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// CRC of `length` bytes at `data`: width 32, polynomial 0x04C11DB7, initial value 0, input and output not
// reflected, no final exclusive-or. Length 0 gives 0 without reading `data`.
// Callers on 32-bit Windows pass two 32-bit arguments with the callee cleaning the stack; x86-64 Linux has
// a single calling convention, so only the argument and result widths are kept.
uint32_t getcrc32(const void* data, uint32_t length);

#ifdef __cplusplus
}
#endif
