// The known configuration key nearest to a misspelt one, for the line that
// reports an unknown key.
#ifndef QUIB_NEAREST_KEY_H
#define QUIB_NEAREST_KEY_H

// The entry of known (count of them) with the fewest single-character edits
// (insertions, deletions, substitutions; letters compared without regard to
// case) from key, when that is at most 3; else null. Keys longer than 200
// characters are compared with nothing.
const char* nearestKey(const char* key, const char* const* known, int count);

#endif
