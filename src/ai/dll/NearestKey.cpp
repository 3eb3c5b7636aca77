/*
 * Finds the configured key closest to a misspelt one by edit distance, so an unknown-key report
 * can suggest a correction.
 */
#include "NearestKey.h"

#include <ctype.h>
#include <string.h>

static const size_t LONGEST = 200;
static const size_t MOST_EDITS = 3;

// Edits between a and b (both at most LONGEST long), in two rows.
static size_t editDistance(const char* a, size_t aLength, const char* b, size_t bLength) {
    // The two rows live on the stack with LONGEST + 1 slots each, so both lengths must be at most
    // LONGEST; nearestKey checks this before every call.
    size_t previous[LONGEST + 1];
    size_t current[LONGEST + 1];
    for (size_t j = 0; j <= bLength; j++) {
        previous[j] = j;
    }
    for (size_t i = 1; i <= aLength; i++) {
        current[0] = i;
        for (size_t j = 1; j <= bLength; j++) {
            // A matching character, compared without regard to case, costs nothing. For example,
            // "loggingTxt" against "loggingText" needs one insertion, so the distance is 1.
            size_t substitution = previous[j - 1] + (tolower((unsigned char)a[i - 1]) ==
                                                                 tolower((unsigned char)b[j - 1])
                                                         ? 0
                                                         : 1);
            size_t deletion = previous[j] + 1;
            size_t insertion = current[j - 1] + 1;
            size_t best = substitution < deletion ? substitution : deletion;
            current[j] = best < insertion ? best : insertion;
        }
        memcpy(previous, current, (bLength + 1) * sizeof current[0]);
    }
    return previous[bLength];
}

const char* nearestKey(const char* key, const char* const* known, int count) {
    size_t keyLength = strlen(key);
    if (keyLength > LONGEST) {
        return NULL;
    }
    const char* nearest = NULL;
    // Starting one above MOST_EDITS accepts only distances up to 3. The strict comparison keeps
    // the first of several equally near keys, and null comes back when count is zero or nothing is
    // near enough.
    size_t nearestEdits = MOST_EDITS + 1;
    for (int i = 0; i < count; i++) {
        size_t length = strlen(known[i]);
        if (length > LONGEST) {
            continue;
        }
        size_t edits = editDistance(key, keyLength, known[i], length);
        if (edits < nearestEdits) {
            nearest = known[i];
            nearestEdits = edits;
        }
    }
    return nearest;
}
