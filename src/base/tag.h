// Tags that begin diagnostic lines: the date-time stamp, then the parent process, process and
// thread identifiers in hexadecimal, each closed by the separator byte 0xDB.
#pragma once

#include "base/newdel.h"
#include "os2/os2.h"

void tagF(byteT** pbTagP);   // *pbTagP must be null; receives a new block
TIB* threadInfoF();
PIB* processInfoF();
