// Allocation-failure seam for the tests: the test executable replaces malloc,
// realloc and calloc so that a chosen allocation from now on returns null.
#ifndef QUIB_FAILING_ALLOC_H
#define QUIB_FAILING_ALLOC_H

// The allocation after `skip` more successful ones fails, once.
void failAllocationAfter(int skip);
// Cancels a failure that has not happened yet.
void stopFailingAllocations();
// Whether the armed failure has happened.
bool allocationFailed();
// Whether failures can be injected at all (not under the sanitizers, which
// own malloc).
bool allocationFailuresAvailable();

// Skips the current test where failures cannot be injected.
#define REQUIRE_ALLOCATION_FAILURES()                                              \
    do {                                                                           \
        if (!allocationFailuresAvailable()) GTEST_SKIP() << "no allocation seam"; \
    } while (0)

#endif
