// Whether another copy of quib (its host, agent loader or engine, from
// another directory) is already loaded in this process: each copy has
// statics of its own, so a second one would deliver every class again and
// bind the hook's natives twice.
#ifndef QUIB_JVMTI_OTHER_COPIES_H
#define QUIB_JVMTI_OTHER_COPIES_H

#include <string>

// The directory (with its trailing slash) of a quib library mapped in this
// process that is not this host's own; empty when there is none.
std::string otherQuibCopy();

#endif
