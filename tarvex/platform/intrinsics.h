// The processor's vector intrinsics where it is an x86 (TARVEX_X86 then
// defined), for the distance kernels that choose an instruction set at run
// time.
#ifndef TARVEX_PLATFORM_INTRINSICS_H
#define TARVEX_PLATFORM_INTRINSICS_H

#if defined(__x86_64__) || defined(__i386__)
// Some of GCC's AVX-512 intrinsics start from a deliberately undefined
// register, which its own -Wmaybe-uninitialized flags in the header.
#pragma GCC diagnostic push
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#define TARVEX_X86 1
#endif

#endif
