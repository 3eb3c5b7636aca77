// Basic types shared by the engine and the agent loader.
#ifndef QUIB_VARIV_H
#define QUIB_VARIV_H

#include <stdint.h>

typedef uint8_t PROBE_BOOL;
typedef uint8_t PROBE_BYTE;
typedef uint16_t PROBE_USHORT;
typedef uint32_t PROBE_ULONG;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// One class file in memory. classData points at the magic number.
typedef struct ClassData {
    int32_t classDataLen;
    PROBE_BYTE* classData;
} ClassData;

// Marks the symbols that libquib.so exports; everything else is hidden.
#if defined(_WIN32)
#define QUIB_EXPORT __declspec(dllexport)
#else
#define QUIB_EXPORT __attribute__((visibility("default")))
#endif

#endif
