// How the platform layer names the stand-in for a file without a name, where a file system
// cannot make one: in the directory of the file to be, ".vlmcore-", the process identifier in
// 8 lower-case hexadecimal digits, "-", and the first free number from 0 in hexadecimal, below
// cntTemporariesMost. Private to the platform layer, which removes them itself, also when a
// signal stops a program (DosRemoveTemporariesF).
#pragma once

namespace os2 {

inline constexpr char pbTemporaryPrefix[] = ".vlmcore-";
inline constexpr unsigned cntTemporariesMost = 100;

}  // namespace os2
