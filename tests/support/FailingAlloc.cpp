/*
 * Implements the seam declared in FailingAlloc.h. With QUIB_NO_ALLOCATION_SEAM defined, every
 * function reports that no failure can be injected. Otherwise malloc, realloc and calloc are
 * replaced: each first consults one shared countdown, then forwards to glibc's __libc_ functions.
 */
#include "FailingAlloc.h"

#include <stddef.h>

#ifdef QUIB_NO_ALLOCATION_SEAM

void failAllocationAfter(int) {}
void stopFailingAllocations() {}
bool allocationFailed() {
    return false;
}
bool allocationFailuresAvailable() {
    return false;
}

#else

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_calloc(size_t count, size_t size);
void __libc_free(void* ptr);
}

// -1 means disarmed; a value n lets n more allocations succeed before one fails.
static int countdown = -1;
static bool failed = false;

static bool shouldFail() {
    if (countdown < 0) {
        return false;
    }
    // With failAllocationAfter(1), the first allocation takes the countdown from 1 to 0 and
    // succeeds. The second finds 0, fails, and leaves -1, so only one allocation ever fails.
    if (countdown-- == 0) {
        failed = true;
        return true;
    }
    return false;
}

void failAllocationAfter(int skip) {
    failed = false;
    countdown = skip;
}

void stopFailingAllocations() {
    countdown = -1;
}

bool allocationFailed() {
    return failed;
}

bool allocationFailuresAvailable() {
    return true;
}

extern "C" void* malloc(size_t size) {
    return shouldFail() ? NULL : __libc_malloc(size);
}

extern "C" void* realloc(void* ptr, size_t size) {
    return shouldFail() ? NULL : __libc_realloc(ptr, size);
}

extern "C" void* calloc(size_t count, size_t size) {
    return shouldFail() ? NULL : __libc_calloc(count, size);
}

// Forwarded unchanged, so blocks from the replaced allocators go back to glibc.
extern "C" void free(void* ptr) {
    __libc_free(ptr);
}

#endif
