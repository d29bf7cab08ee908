// The process-wide objects that the library builds when it is loaded, beside the foundation's
// batons (base/baton.h). Only the operations and tests reach them; the layers below know none.
#pragma once

#include "files/files.h"

// The process's drive object: file presence and drive readiness for the operations.
extern diskC diskGlobal;
