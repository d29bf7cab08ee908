// The process-wide objects that the library builds when it is loaded.
//
// batonErrorLog (priority 101) and batonNewDel (102) are built first, next to the foundation;
// the drive object comes third. The order matters both ways: building the drive object creates
// a baton, whose failure is reported through the error log and tracked allocation, and its
// destructor may log a failed flush, so both batons must be built before it and destroyed after
// it. Plain namespace-scope order is not enough: objects of different units are built in an
// order the linker chooses, and a library loaded with dlopen runs its constructors then too.

#include "startup/startup.h"

diskC diskGlobal __attribute__((init_priority(103)));
