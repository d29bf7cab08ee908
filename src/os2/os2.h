// The platform layer: the control-program, window and video services that vlmcore was
// written against, provided on POSIX. Names, argument shapes and return codes are those the
// library expects; everything behind this header is the only code that touches the system.
//
// Handles (files, mutex semaphores) are 32-bit numbers handed out by the layer, as on the
// old platform; they are never POSIX descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

using ULONG = uint32_t;
using LONG = int32_t;
using USHORT = uint16_t;
using SHORT = int16_t;
using UCHAR = uint8_t;
using CHAR = char;
using BOOL32 = uint32_t;
using APIRET = ULONG;
using HFILE = ULONG;
using HMTX = ULONG;
using HDIR = ULONG;
using HWND = ULONG;
using HAB = ULONG;
using ERRORID = ULONG;
using PSZ = char*;
using PCSZ = const char*;
using PVOID = void*;
using LONGLONG = int64_t;

// Return codes.
constexpr APIRET NO_ERROR = 0;
constexpr APIRET ERROR_FILE_NOT_FOUND = 2;
constexpr APIRET ERROR_PATH_NOT_FOUND = 3;
constexpr APIRET ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr APIRET ERROR_ACCESS_DENIED = 5;
constexpr APIRET ERROR_INVALID_HANDLE = 6;
constexpr APIRET ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr APIRET ERROR_INVALID_DRIVE = 15;
constexpr APIRET ERROR_NO_MORE_FILES = 18;
constexpr APIRET ERROR_WRITE_PROTECT = 19;
constexpr APIRET ERROR_NOT_READY = 21;
constexpr APIRET ERROR_GEN_FAILURE = 31;       // the code for every errno without a closer match
constexpr APIRET ERROR_SHARING_VIOLATION = 32;
constexpr APIRET ERROR_HANDLE_EOF = 38;
constexpr APIRET ERROR_FILE_EXISTS = 80;
constexpr APIRET ERROR_INVALID_PARAMETER = 87;
constexpr APIRET ERROR_TOO_MANY_SEMAPHORES = 100;
constexpr APIRET ERROR_SEM_OWNER_DIED = 105;
constexpr APIRET ERROR_DISK_CHANGE = 107;
constexpr APIRET ERROR_BROKEN_PIPE = 109;      // a pipe whose reader has gone
constexpr APIRET ERROR_OPEN_FAILED = 110;
constexpr APIRET ERROR_BUFFER_OVERFLOW = 111;
constexpr APIRET ERROR_INVALID_LEVEL = 124;
constexpr APIRET ERROR_NEGATIVE_SEEK = 131;
constexpr APIRET ERROR_DISK_FULL = 112;
constexpr APIRET ERROR_FILENAME_EXCED_RANGE = 206;
constexpr APIRET ERROR_DIRECTORY = 267;        // a directory has the name where a file was meant
constexpr APIRET ERROR_PIPE_BUSY = 231;
constexpr APIRET ERROR_NOT_OWNER = 288;
constexpr APIRET ERROR_SEM_BUSY = 301;
constexpr APIRET ERROR_TIMEOUT = 640;
// This layer's own: the name leads to a FIFO, a device or a socket, where a file of data was
// expected (DosOpen opens regular files only).
constexpr APIRET ERROR_NOT_REGULAR_FILE = 0xF001;

// DosOpen open actions (fsOpenFlags).
constexpr ULONG OPEN_ACTION_FAIL_IF_EXISTS = 0x0000;
constexpr ULONG OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
constexpr ULONG OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002;
constexpr ULONG OPEN_ACTION_FAIL_IF_NEW = 0x0000;
constexpr ULONG OPEN_ACTION_CREATE_IF_NEW = 0x0010;

// DosOpen open modes (fsOpenMode).
constexpr ULONG OPEN_ACCESS_READONLY = 0x0000;
constexpr ULONG OPEN_ACCESS_WRITEONLY = 0x0001;
constexpr ULONG OPEN_ACCESS_READWRITE = 0x0002;
constexpr ULONG OPEN_SHARE_DENYREADWRITE = 0x0010;
constexpr ULONG OPEN_SHARE_DENYWRITE = 0x0020;
constexpr ULONG OPEN_SHARE_DENYREAD = 0x0030;
constexpr ULONG OPEN_SHARE_DENYNONE = 0x0040;
constexpr ULONG OPEN_FLAGS_NOINHERIT = 0x0080;
constexpr ULONG OPEN_FLAGS_SEQUENTIAL = 0x0100;
constexpr ULONG OPEN_FLAGS_RANDOM = 0x0200;
constexpr ULONG OPEN_FLAGS_NO_CACHE = 0x1000;
constexpr ULONG OPEN_FLAGS_FAIL_ON_ERROR = 0x2000;
constexpr ULONG OPEN_FLAGS_WRITE_THROUGH = 0x4000;

// Actions DosOpen reports.
constexpr ULONG FILE_EXISTED = 1;
constexpr ULONG FILE_CREATED = 2;
constexpr ULONG FILE_TRUNCATED = 3;

// DosSetFilePtr methods.
constexpr ULONG FILE_BEGIN = 0;
constexpr ULONG FILE_CURRENT = 1;
constexpr ULONG FILE_END = 2;

// File attributes.
constexpr ULONG FILE_NORMAL = 0x00;
constexpr ULONG FILE_READONLY = 0x01;
constexpr ULONG FILE_HIDDEN = 0x02;
constexpr ULONG FILE_SYSTEM = 0x04;
constexpr ULONG FILE_DIRECTORY = 0x10;
constexpr ULONG FILE_ARCHIVED = 0x20;

// Information levels.
constexpr ULONG FIL_STANDARD = 1;
constexpr ULONG FIL_STANDARDL = 11;   // 64-bit sizes: FILESTATUS3L
constexpr ULONG FIL_QUERYFULLNAME = 5;   // DosQueryPathInfo: the full name of a path

constexpr HDIR HDIR_SYSTEM = 1;
constexpr HDIR HDIR_CREATE = 0xFFFFFFFF;
constexpr ULONG CCHMAXPATHCOMP = 256;

constexpr ULONG SEM_INDEFINITE_WAIT = 0xFFFFFFFF;
constexpr ULONG SEM_IMMEDIATE_RETURN = 0;
constexpr ULONG DC_SEM_SHARED = 0x01;

constexpr ULONG EXIT_THREAD = 0;
constexpr ULONG EXIT_PROCESS = 1;

constexpr HWND HWND_DESKTOP = 1;
constexpr ULONG MB_OK = 0x0000;
constexpr ULONG MBID_OK = 1;
constexpr ULONG MBID_ERROR = 0xFFFF;

// Exit status that a process ended with result code 0x8000 reports to its parent. Only the
// low 8 bits of a status reach a POSIX parent, and 0x8000 would read as success; 70 is the
// conventional status of an internal software error.
constexpr int VLM_EXIT_STATUS_FAILURE_REPORT = 70;

#pragma pack(push, 1)
struct FDATE {
  USHORT day : 5;
  USHORT month : 4;
  USHORT year : 7;   // years since 1980
};
struct FTIME {
  USHORT twosecs : 5;
  USHORT minutes : 6;
  USHORT hours : 5;
};
// The file-status record of information level 1; 24 bytes, stored inside every version 3 delta.
struct FILESTATUS3 {
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
};
// Level 11: the same with 64-bit sizes, so that files of 4 GiB and more are never misread.
struct FILESTATUS3L {
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  LONGLONG cbFile;
  LONGLONG cbFileAlloc;
  ULONG attrFile;
};
struct FILEFINDBUF3 {
  ULONG oNextEntryOffset;
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
  UCHAR cchName;
  CHAR achName[CCHMAXPATHCOMP];
};
#pragma pack(pop)
static_assert(sizeof(FDATE) == 2 && sizeof(FTIME) == 2);
static_assert(sizeof(FILESTATUS3) == 24);

struct DATETIME {
  UCHAR hours;
  UCHAR minutes;
  UCHAR seconds;
  UCHAR hundredths;
  UCHAR day;
  UCHAR month;
  USHORT year;
  SHORT timezone;   // minutes from UTC
  UCHAR weekday;    // 0 = Sunday
};

// Thread and process information blocks: only the fields vlmcore reads.
struct TIB2 {
  ULONG tib2_ultid;   // 1 on the process's first thread, small distinct numbers on the others
};
struct TIB {
  TIB2* tib_ptib2;
};
struct PIB {
  ULONG pib_ulpid;
  ULONG pib_ulppid;
  ULONG pib_ultype;   // never 3: there is no Presentation Manager on Linux
};

// Mutex semaphores: private to the process, recursive.
APIRET DosCreateMutexSem(PCSZ pszName, HMTX* phmtx, ULONG flAttr, BOOL32 fState);
APIRET DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout);
APIRET DosReleaseMutexSem(HMTX hmtx);
APIRET DosCloseMutexSem(HMTX hmtx);

// Files. A path that begins with a drive letter and a colon names a file in that drive's
// directory (see README): "." and ".." are resolved inside the drive's path, ".." stopping at
// the drive's directory, so that a drive path never leaves it. Every other path is a POSIX path
// used as it is. No open blocks (a FIFO waiting for its other end, say) and none takes the
// descriptors 0, 1 or 2: those are the host's standard streams even while it has them closed.
// DosOpen opens regular files only: a directory is ERROR_ACCESS_DENIED, anything else
// ERROR_NOT_REGULAR_FILE. Writes never raise SIGXFSZ: a write past the process's file size
// limit is ERROR_DISK_FULL.
APIRET DosOpen(PCSZ pszFileName, HFILE* phf, ULONG* pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2);
APIRET DosRead(HFILE hf, PVOID pBuffer, ULONG cbRead, ULONG* pcbActual);
// DosRead of the bytes from offset ib, in one call and without moving the file's pointer: what
// a file read out of order (a rebuild's OLD) needs. Fewer bytes than asked only at the file's end.
APIRET DosReadAtF(HFILE hf, ULONG ib, PVOID pBuffer, ULONG cbRead, ULONG* pcbActual);
APIRET DosWrite(HFILE hf, const void* pBuffer, ULONG cbWrite, ULONG* pcbActual);
APIRET DosSetFilePtr(HFILE hf, LONG ib, ULONG method, ULONG* ibActual);
APIRET DosClose(HFILE hf);
APIRET DosQueryFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf);
APIRET DosSetFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf);
APIRET DosFindFirst(PCSZ pszFileSpec, HDIR* phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                    ULONG* pcFileNames, ULONG ulInfoLevel);
APIRET DosResetBuffer(HFILE hf);   // 0xFFFF: every file the process holds open through the layer
// Starts writing cb bytes of the file from offset ib out to its disk, without waiting for them,
// so that the file's DosResetBuffer finds less to wait for. A hint: what it cannot start, that
// flush writes, and reports.
void DosWriteAheadF(HFILE hf, ULONG ib, ULONG cb);
// NO_ERROR while the file open as hf is as it was at its open: the same device and inode, the
// same size, modification and change times to the nanosecond. ERROR_HANDLE_EOF once it has been
// written, truncated or touched since, by anyone; another code when the system cannot tell.
APIRET DosQueryChangedF(HFILE hf);
// A handle on the process's standard input (iStdP 0, for DosRead) or standard output (1, for
// DosWrite and DosWriteGatherF), whatever they are: a pipe, a terminal, a file. Its own
// descriptor, above 2; DosClose leaves the standard stream open.
APIRET DosOpenStandardF(ULONG iStdP, HFILE* phf);
// Renames a file; an existing file of the new name is replaced.
APIRET DosMove(PCSZ pszOld, PCSZ pszNew);
// FIL_STANDARD: level 1 information of the file that the path names as it is: "*" and "?" are
// ordinary characters of a name here. Devices, pipes and sockets carry FILE_SYSTEM.
// FIL_QUERYFULLNAME: the absolute POSIX path that a path names (drive letters mapped),
// NUL-terminated; ERROR_BUFFER_OVERFLOW when it does not fit. The file need not exist.
APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf);

// The error log's open: DosOpen whose writes always go to the end of the file, that never
// follows a symbolic link, opens only a regular file and creates one that only its owner may
// read (the log names the user's files). ERROR_ACCESS_DENIED for anything else under the name.
APIRET DosOpenLogF(PCSZ pszFileName, HFILE* phf, ULONG* pulAction, ULONG fsOpenFlags,
                   ULONG fsOpenMode);

// Safe output, which the old platform did not have: a file with no name yet, created in the
// directory of pszBeside and open for writing, with the mode of an ordinary new file (0666 less
// the umask), and the link that gives it the last component of pszName, in that same directory,
// only if the name is still free (ERROR_FILE_EXISTS otherwise). The directory is held by a
// descriptor from the open on: renamed meanwhile, it is still the one written to. Closing an
// unlinked file removes it. DosResetDirF flushes the directory of a linked file, so that its
// new name outlives a crash.
APIRET DosOpenUnnamedF(PCSZ pszBeside, HFILE* phf);
// Whether a file could be made under pszName, asked before the work that makes it: its
// directory exists and is one (ERROR_PATH_NOT_FOUND), the process may write and search it
// (ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT), the name is no directory (ERROR_DIRECTORY) and not
// too long (ERROR_FILENAME_EXCED_RANGE). A file of the name is no matter here. The write stays
// the judge: the place may change after the question.
APIRET DosQueryOutputDirF(PCSZ pszName);
APIRET DosLinkUnnamedF(HFILE hf, PCSZ pszName);
// The same link, but a file of that name is replaced, in one step (a rename): the name always
// names a whole file, the old one or the new one. A directory of that name is not replaced.
APIRET DosReplaceUnnamedF(HFILE hf, PCSZ pszName);
APIRET DosResetDirF(HFILE hf);
// Where a file system cannot make a file without a name, DosOpenUnnamedF writes it under a
// hidden temporary name until the link. This removes every such temporary of the process, and
// nothing else; it may be called from a signal handler (it only loads and calls unlinkat), so
// that a program stopped by a signal leaves none behind.
void DosRemoveTemporariesF();

// Views and gathered writes, which the old platform did not have either: a file written from
// stretches of other files, without their bytes being copied into the program first.
// A view is the first cb bytes of the file open as hf, read-only, shared with the system's
// cache of the file. Its bytes are only ever handed to the system (DosWriteGatherF), never read
// by the program: the system ends a process that touches a page its file no longer has, and a
// file may shrink under a view at any time. Any failure means the file is to be read instead.
APIRET DosMapFileF(HFILE hf, ULONG cb, PVOID* ppv);
APIRET DosUnmapFileF(PVOID pv, ULONG cb);
// One stretch of bytes of a gathered write.
struct PIECE {
  const void* pb;
  ULONG cb;
};
// Writes the pieces one after the other, as one DosWrite of their joined bytes would, with as
// few system calls as the system allows. ERROR_HANDLE_EOF when a piece's bytes could not be
// read: they lie in a view whose file has shrunk. *pcbActual: the bytes written.
APIRET DosWriteGatherF(HFILE hf, const PIECE* aPiece, ULONG cntPieces, ULONG* pcbActual);
// Copies the pieces one after the other into pbTo, which holds their joined size, through the
// system, so that the program may read bytes a view handed over: ERROR_HANDLE_EOF when a
// piece's bytes could not be read (a view whose file has shrunk), where touching them would end
// the process.
APIRET DosCopyGatherF(const PIECE* aPiece, ULONG cntPieces, PVOID pbTo);

// Process control.
APIRET DosEnterCritSec();
[[noreturn]] void DosExit(ULONG action, ULONG result);
APIRET DosGetInfoBlocks(TIB** pptib, PIB** pppib);
APIRET DosSleep(ULONG msec);
APIRET DosBeep(ULONG frequency, ULONG duration);
APIRET DosGetDateTime(DATETIME* pdt);

// Presentation Manager. There is no desktop: when standard input and standard error are both
// terminals the box's text goes to the console and the call waits for Enter on standard input
// (MBID_OK); otherwise no box can be shown and it returns MBID_ERROR at once.
ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                    ULONG flStyle);
ERRORID WinGetLastError(HAB hab);

// Video: the process's standard error. Bytes may be gathered and written out in fewer system
// calls; they always reach standard error before a beep, a message box, a process end, or
// VioFlushF.
APIRET VioWrtTTY(PCSZ pch, ULONG cb, ULONG hvio);
void VioFlushF();

// Progress for a person watching the console, such as the delta builder's countdown.
// VioProgressBeginF tells whether to show it at all: only when standard error is a terminal
// (or the seam captures the console in its place) and VLMCORE_NO_COUNTDOWN is unset or empty.
// VioProgressF writes "\r", eight blanks, "\r" and the count in decimal; VioProgressEndF
// writes "\r", eight blanks, "\r". The same bytes as VioWrtTTY would write, gathered per thread
// with no lock and no heap per step, and handed to the console at most every 50 ms, when the
// thread's buffer is full, at the end, and before that thread's next console write.
bool VioProgressBeginF();
// Whether standard error is a terminal, where a person may watch a program's own progress.
bool VioIsTerminalF();
void VioProgressF(ULONG cntP);
void VioProgressEndF();

// Memory for blocks whose size comes from the files: ERROR_NOT_ENOUGH_MEMORY, never a process
// end, when the system has none. flag is not used (always committed read-write memory). The
// block is given back with DosFreeMem, which tracked allocation (base/newdel.h) calls for every
// byte block it gives back: the blocks of both come from malloc.
APIRET DosAllocMem(PVOID* ppb, ULONG cb, ULONG flag);
APIRET DosFreeMem(PVOID pb);
// The same for blocks whose size needs more than 32 bits (the delta builder's index over OLD);
// with fZeroP the block reads as zeros. Given back with DosFreeMem.
APIRET DosAllocMemLF(PVOID* ppb, uint64_t cb, bool fZeroP);

// Hint that a large block will be filled soon and deserves huge pages; never fails. Only the
// whole huge pages of cbHugePage bytes inside the block can get them; DosAllocMem starts blocks
// of that size or more on such a page.
constexpr size_t cbHugePage = size_t{2} << 20;
void DosAdviseBigBlockF(void* pv, size_t cb);
// A block that its caller is about to fill whole: its small pages are mapped in one call rather
// than at a fault each, which on a virtual machine costs several microseconds a page (the whole
// huge pages of a large block are left to fault). Only a hint: nothing changes when the system
// declines it.
void DosPopulateF(void* pv, size_t cb);

// Threads of one call, never outliving it: startF runs fnP on a new thread, started with every
// signal blocked so that the host's handlers keep running on the host's own threads. False when
// the system gives no thread (or a fault is armed): the caller then does that work itself.
// joinF, and the destructor, wait for every thread started.
class callThreadsC {
 public:
  explicit callThreadsC(ULONG cntMaxP);
  ~callThreadsC();
  callThreadsC(const callThreadsC&) = delete;
  callThreadsC& operator=(const callThreadsC&) = delete;
  bool startF(const std::function<void()>& fnP);
  void joinF();

 private:
  struct implS;
  std::unique_ptr<implS> p;
};

// Runs fnP(0) to fnP(cntP - 1) at once: each but the first on a thread of its own, the first
// (and any whose thread the system did not give) on the calling thread. Returns when all have
// ended; a std::bad_alloc in any of them is then thrown again here.
void DosRunParallelF(ULONG cntP, const std::function<void(ULONG)>& fnP);

// The processors online, 1 at least.
ULONG DosQueryProcessorsF();
