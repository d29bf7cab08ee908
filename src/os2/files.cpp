// File handles: open, read, write, seek, close, flush, and files without a name.
//
// Share modes. The old platform refused an open that conflicted with the share mode of an
// open already made (ERROR_SHARING_VIOLATION). Here every open announces itself with shared
// open-file-description locks on marker bytes far beyond any real file size: one for "has
// read access", one for "has write access", one for "denies read", one for "denies write";
// it then looks for a conflicting marker held by any other open, in this process or
// another. Announcing before looking means two racing opens may both fail, never both
// succeed. Only programs that use this layer honour the markers; other programs can open
// and change the files freely, as Linux has no mandatory share modes.
//
// Other programs' advisory locks are not share modes and never bind us: a lock that is not
// exactly one of our marker bytes is not a conflict, and a marker that cannot be announced
// because of one is left out. The kernel names one conflicting lock only, so while another
// program holds a lock over the whole file a conflicting open of this layer may go unseen;
// share modes are then not kept, as on a file system without locks.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "os2/layer.h"
#include "os2/syscalls.h"
#include "os2/temporary.h"

namespace os2 {

namespace {

constexpr off_t ibMarkers = 0x7FFFFFFFFFFFFF00;
enum markerT : off_t { markRead, markWrite, markDenyRead, markDenyWrite };
constexpr off_t ibMarkerEnd = ibMarkers + markDenyWrite + 1;

constexpr HFILE hfAll = 0xFFFF;            // DosResetBuffer: every file
constexpr uint32_t cntHandlesMax = 0xFFFE; // handles 1..0xFFFE; 0xFFFF means "all"
constexpr size_t cbChunkIo = size_t{1} << 30;
constexpr int cntPiecesIo = 1024;   // pieces per gathered write: the system's IOV_MAX

// What an open file was when it was opened: another file, or this one written or truncated
// since, differs in one of them.
struct identityS {
  dev_t dev;
  ino_t ino;
  off_t cb;
  timespec tsWrite, tsChange;
};

identityS identityF(const struct stat& stP) {
  return identityS{stP.st_dev, stP.st_ino, stP.st_size, stP.st_mtim, stP.st_ctim};
}

bool sameF(const identityS& aP, const identityS& bP) {
  return aP.dev == bP.dev && aP.ino == bP.ino && aP.cb == bP.cb &&
         aP.tsWrite.tv_sec == bP.tsWrite.tv_sec && aP.tsWrite.tv_nsec == bP.tsWrite.tv_nsec &&
         aP.tsChange.tv_sec == bP.tsChange.tv_sec && aP.tsChange.tv_nsec == bP.tsChange.tv_nsec;
}

struct fileS {
  int fd;           // -1: the slot is free
  bool fRead;       // the handle may read
  bool fWrite;      // the handle may write
  bool fUnnamed;    // made by DosOpenUnnamedF and not linked yet
  int fdDir;        // an unnamed file's directory, where it is linked; -1 for other files
  int iTemp;        // its temporary's slot where O_TMPFILE was refused; -1 otherwise
  identityS identity;   // at the open
};
constexpr fileS fileFree = {-1, false, false, false, -1, -1, {}};

// The stand-ins for files without a name (temporary.h), in a table that a signal handler may
// read without a lock: a slot holds the descriptor of the temporary's directory while its name
// may exist, and the name itself. The slot's number is the name's number.
struct temporaryS {
  std::atomic<int> fdDirAfter;   // the directory's descriptor + 1; 0: free; -1: being taken
  char achName[32] = {};
};
constinit temporaryS aTemporary[cntTemporariesMost];

constinit std::mutex mtxFiles;   // guards the table; taken inside no other lock of the layer
constinit fileS* aFile = nullptr;
constinit uint32_t cntFile = 0;

HFILE addHandleF(const fileS& fileP) {
  std::lock_guard<std::mutex> lock(mtxFiles);
  uint32_t i = 0;
  while (i < cntFile && aFile[i].fd >= 0) ++i;
  if (i == cntFile) {
    if (cntFile == cntHandlesMax) return 0;
    uint32_t cnt = cntFile ? (cntFile * 2 < cntHandlesMax ? cntFile * 2 : cntHandlesMax) : 32;
    auto a = static_cast<fileS*>(std::realloc(aFile, cnt * sizeof(fileS)));
    if (!a) return 0;
    for (uint32_t j = cntFile; j < cnt; ++j) a[j] = fileFree;
    aFile = a;
    cntFile = cnt;
  }
  aFile[i] = fileP;
  return i + 1;
}

bool lookupF(HFILE hfP, fileS* pFileP) {
  std::lock_guard<std::mutex> lock(mtxFiles);
  if (hfP == 0 || hfP > cntFile || aFile[hfP - 1].fd < 0) return false;
  *pFileP = aFile[hfP - 1];
  return true;
}

// Announces (fTestP false: 0 when done) or looks for (1 when another open of this layer holds
// it) one marker.
int lockMarkerF(int fdP, markerT markP, bool fTestP) {
  struct flock fl {};
  fl.l_type = fTestP ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = ibMarkers + markP;
  fl.l_len = 1;
  if (0 != retryF([&] { return sys::fcntlLock(fdP, fTestP ? F_OFD_GETLK : F_OFD_SETLK, &fl); }))
    return -1;
  if (!fTestP || fl.l_type == F_UNLCK) return 0;
  // Ours are open-file-description locks (no process) that lie among the marker bytes; the
  // kernel joins the adjacent markers of one open into one lock.
  return fl.l_pid == -1 && fl.l_start >= ibMarkers && fl.l_len > 0 &&
         fl.l_len <= ibMarkerEnd - fl.l_start;
}

// Announces this open's markers on fdP (open for reading) and looks for conflicts.
APIRET shareF(int fdP, bool fReadP, bool fWriteP, bool fDenyReadP, bool fDenyWriteP) {
  const struct {
    bool f;
    markerT markMine, markConflict;
  } aStep[] = {
      {fReadP, markRead, markDenyRead},
      {fWriteP, markWrite, markDenyWrite},
      {fDenyReadP, markDenyRead, markRead},
      {fDenyWriteP, markDenyWrite, markWrite},
  };
  for (const auto& step : aStep) {
    if (!step.f) continue;
    // A file system without these locks cannot keep share modes, and another program's write
    // lock over the marker is none of ours; the open goes on.
    if (0 != lockMarkerF(fdP, step.markMine, false)) return NO_ERROR;
  }
  for (const auto& step : aStep) {
    if (step.f && 1 == lockMarkerF(fdP, step.markConflict, true)) return ERROR_SHARING_VIOLATION;
  }
  return NO_ERROR;
}


void closeF(int fdP) {
  // Linux frees the descriptor even when close is interrupted; never retry.
  if (fdP >= 0) sys::close(fdP);
}

// Descriptors 0, 1 and 2 are the host's standard streams, even while the host has them closed:
// a file of ours there would take in whatever the host, another thread or our own console
// writes to them. A new descriptor among them moves to 3 or above.
int aboveStandardF(int fdP, int flagsP) {
  if (fdP < 0 || fdP > 2) return fdP;
  const int fd = sys::fcntlDup(fdP, (flagsP & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 3);
  const int err = errno;
  closeF(fdP);
  errno = err;
  return fd;
}

int openRetryF(const char* pbP, int flagsP, mode_t modeP = 0) {
  openingC opening;
  return aboveStandardF(retryF([&] { return sys::open(pbP, flagsP, modeP); }), flagsP);
}

int openAtRetryF(int fdDirP, const char* pbP, int flagsP, mode_t modeP) {
  openingC opening;
  return aboveStandardF(retryF([&] { return sys::openat(fdDirP, pbP, flagsP, modeP); }), flagsP);
}

// A write or truncation past the process's file size limit must fail with EFBIG, never raise
// SIGXFSZ, whose default action ends the host: the signal is blocked for the calling thread
// around the library's own writes, and one that they raised is taken back. A host that blocks
// it itself keeps what it gets.
class sizeLimitGuardC {
 public:
  sizeLimitGuardC() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &set, &setOld);
  }
  ~sizeLimitGuardC() {
    if (fLimitMet && !sigismember(&setOld, SIGXFSZ)) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGXFSZ);
      timespec tsZero{0, 0};
      while (sigtimedwait(&set, nullptr, &tsZero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &setOld, nullptr);
  }
  // Notes a failed call's errno; EFBIG is the one that comes with the signal.
  void noteF(int errP) { fLimitMet = fLimitMet || errP == EFBIG; }
  sizeLimitGuardC(const sizeLimitGuardC&) = delete;
  sizeLimitGuardC& operator=(const sizeLimitGuardC&) = delete;

 private:
  sigset_t setOld;
  bool fLimitMet = false;
};

// Gives a temporary's slot back: its name is gone or handed over to the file's real name.
void freeTemporaryF(int iP) {
  if (iP >= 0) aTemporary[iP].fdDirAfter.store(0, std::memory_order_release);
}

int truncateRetryF(int fdP, off_t cbP) {
  sizeLimitGuardC guard;
  const int rc = retryF([&] { return sys::ftruncate(fdP, cbP); });
  if (rc != 0) guard.noteF(errno);
  return rc;
}

// After every static destructor: gives the table back, so that unloading the library leaves
// nothing behind; kept while some handle is still open.
__attribute__((destructor(101))) void freeTableF() {
  std::lock_guard<std::mutex> lock(mtxFiles);
  for (uint32_t i = 0; i < cntFile; ++i)
    if (aFile[i].fd >= 0) return;
  std::free(aFile);
  aFile = nullptr;
  cntFile = 0;
}

}  // namespace

void forkFilesF(forkT stepP) {
  if (stepP == forkT::prepare) {
    mtxFiles.lock();
    return;
  }
  // The child did not make the parent's temporaries: a signal that stops it must not remove
  // them.
  if (stepP == forkT::child)
    for (temporaryS& temporary : aTemporary) temporary.fdDirAfter.store(0);
  mtxFiles.unlock();
}

int fdFromHandleF(HFILE hfP) {
  fileS file;
  return lookupF(hfP, &file) ? file.fd : -1;
}

}  // namespace os2

using namespace os2;

namespace {

// What an open of the error log adds to DosOpen (DosOpenLogF).
struct openExtraS {
  int flags;      // added to the system's open flags
  mode_t mode;    // of a file that the open creates
  bool fPrivate;  // only a file of the calling user that nobody else may write
};

APIRET openF(PCSZ pszFileName, HFILE* phf, ULONG* pulAction, ULONG cbFile, ULONG ulAttribute,
             ULONG fsOpenFlags, ULONG fsOpenMode, const openExtraS& extraP) {
  if (!pszFileName || !phf || !pulAction) return ERROR_INVALID_PARAMETER;
  ULONG actExists = fsOpenFlags & 0x0F;
  ULONG actNew = (fsOpenFlags >> 4) & 0x0F;
  ULONG access = fsOpenMode & 0x07;
  ULONG share = fsOpenMode & 0x70;
  if ((fsOpenFlags & ~0xFFu) || actExists > 2 || actNew > 1 || (actExists == 0 && actNew == 0) ||
      access > 2 || share < OPEN_SHARE_DENYREADWRITE || share > OPEN_SHARE_DENYNONE ||
      (fsOpenMode & 0xFFFF0000u) || (fsOpenMode & 0x8000))
    return ERROR_INVALID_PARAMETER;
  bool fRead = access != OPEN_ACCESS_WRITEONLY;
  bool fWrite = access != OPEN_ACCESS_READONLY;
  if (actExists == 2 && !fWrite) return ERROR_ACCESS_DENIED;   // replacing needs write access
  char pbPath[cbPathMax];
  if (APIRET rc = mapPathF(pszFileName, pbPath, sizeof pbPath)) return rc;

  // Never blocking: a FIFO or a device put in the place of a file must not hold the caller
  // in the open; it is refused below, once the descriptor shows what it is. On a regular file
  // the flag changes nothing.
  int flags = O_NOCTTY | O_NONBLOCK | extraP.flags;
  if (fsOpenMode & OPEN_FLAGS_NOINHERIT) flags |= O_CLOEXEC;
  if (fsOpenMode & (OPEN_FLAGS_WRITE_THROUGH | OPEN_FLAGS_NO_CACHE)) flags |= O_DSYNC;
  // Write-only handles are opened for reading too where permitted, since the share-mode
  // locks need a readable descriptor; the layer refuses reads on them.
  int flagsAccess = fWrite ? O_RDWR : O_RDONLY;
  bool fLockable = true;
  bool fCreated = false;
  int fd = -1;
  for (int cntTry = 0; fd < 0; ++cntTry) {
    if (actNew == 1) {
      fd = openRetryF(pbPath, flagsAccess | flags | O_CREAT | O_EXCL, extraP.mode);
      if (fd < 0 && fRead == false && errno == EACCES) {
        fd = openRetryF(pbPath, O_WRONLY | flags | O_CREAT | O_EXCL, extraP.mode);
        fLockable = false;
      }
      if (fd >= 0) {
        fCreated = true;
        break;
      }
      if (errno != EEXIST) return rcFromErrnoF(errno, pbPath);
      if (actExists == 0) return ERROR_FILE_EXISTS;
    }
    fd = openRetryF(pbPath, flagsAccess | flags);
    if (fd < 0 && !fRead && errno == EACCES) {
      fd = openRetryF(pbPath, O_WRONLY | flags);
      fLockable = false;
    }
    if (fd >= 0) break;
    // Removed between the two opens: try again to create it.
    if (errno == ENOENT && actNew == 1 && cntTry < 8) continue;
    // A link where only a file may be.
    if (errno == ELOOP && (extraP.flags & O_NOFOLLOW)) return ERROR_ACCESS_DENIED;
    return rcFromErrnoF(errno, pbPath);
  }
  struct stat st;
  if (0 != sys::fstat(fd, &st)) {
    APIRET rc = rcFromErrnoF(errno);
    closeF(fd);
    return rc;
  }
  // What is not a regular file (a directory, a FIFO or device swapped in after the caller
  // looked) is not opened. A private file is one only the calling user could have written.
  const bool fForeign = extraP.fPrivate && (st.st_uid != geteuid() || (st.st_mode & 022));
  if (S_ISDIR(st.st_mode) || fForeign) {
    closeF(fd);
    return ERROR_ACCESS_DENIED;
  }
  if (!S_ISREG(st.st_mode)) {
    closeF(fd);
    return extraP.fPrivate ? ERROR_ACCESS_DENIED : ERROR_NOT_REGULAR_FILE;
  }
  if (fLockable) {
    APIRET rc = shareF(fd, fRead, fWrite,
                       share == OPEN_SHARE_DENYREADWRITE || share == OPEN_SHARE_DENYREAD,
                       share == OPEN_SHARE_DENYREADWRITE || share == OPEN_SHARE_DENYWRITE);
    if (rc) {
      closeF(fd);
      return rc;
    }
  }
  ULONG action = fCreated ? FILE_CREATED : FILE_EXISTED;
  if (!fCreated && actExists == 2) {
    // Truncated only now, once the share modes allow it.
    if (0 != truncateRetryF(fd, 0)) {
      APIRET rc = rcFromErrnoF(errno);
      closeF(fd);
      return rc;
    }
    action = FILE_TRUNCATED;
  }
  if (action != FILE_EXISTED) {
    if (cbFile != 0 && 0 != truncateRetryF(fd, cbFile)) {
      APIRET rc = rcFromErrnoF(errno);
      closeF(fd);
      return rc;
    }
    if (fCreated && (ulAttribute & FILE_READONLY)) sys::fchmod(fd, st.st_mode & 07555);
  }
  if (fsOpenMode & OPEN_FLAGS_SEQUENTIAL) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (fsOpenMode & OPEN_FLAGS_RANDOM) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  if (action != FILE_EXISTED && 0 != sys::fstat(fd, &st)) {
    APIRET rc = rcFromErrnoF(errno);
    closeF(fd);
    return rc;
  }
  HFILE hf = addHandleF(fileS{fd, fRead, fWrite, false, -1, -1, identityF(st)});
  if (hf == 0) {
    closeF(fd);
    return ERROR_TOO_MANY_OPEN_FILES;
  }
  *phf = hf;
  *pulAction = action;
  return NO_ERROR;
}

}  // namespace

APIRET DosOpen(PCSZ pszFileName, HFILE* phf, ULONG* pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PVOID) {
  if (APIRET rc = 0; gateF(svcDosOpen, pszFileName, &rc)) return rc;
  return openF(pszFileName, phf, pulAction, cbFile, ulAttribute, fsOpenFlags, fsOpenMode,
               openExtraS{0, 0666, false});
}

APIRET DosOpenLogF(PCSZ pszFileName, HFILE* phf, ULONG* pulAction, ULONG fsOpenFlags,
                   ULONG fsOpenMode) {
  if (APIRET rc = 0; gateF(svcDosOpen, pszFileName, &rc)) return rc;
  // The log names the user's files: only its owner may read it. A link planted under its name
  // in a shared directory must not make us append to whatever it points at, nor a file that
  // another user made there, or may write, take this user's entries.
  return openF(pszFileName, phf, pulAction, 0, FILE_NORMAL, fsOpenFlags, fsOpenMode,
               openExtraS{O_NOFOLLOW | O_APPEND, 0600, true});
}

namespace {

// Reads cbRead bytes for DosRead and DosReadAtF, a chunk at a time, until the end of the file;
// readAtF(pb, cb, cbDone) reads at most cb bytes to pb, cbDone bytes into the transfer.
template <typename readAtT>
APIRET readAllF(HFILE hf, PVOID pBuffer, ULONG cbRead, ULONG* pcbActual, readAtT readAtF) {
  fileS file;
  if (!lookupF(hf, &file)) return ERROR_INVALID_HANDLE;
  if (!pcbActual || (!pBuffer && cbRead)) return ERROR_INVALID_PARAMETER;
  if (!file.fRead) return ERROR_ACCESS_DENIED;
  auto pb = static_cast<char*>(pBuffer);
  size_t cbDone = 0;
  while (cbDone < cbRead) {
    const size_t cb = std::min(size_t{cbRead} - cbDone, cbChunkIo);
    const ssize_t cbMoved = retryF([&] { return readAtF(file.fd, pb + cbDone, cb, cbDone); });
    if (cbMoved < 0) {
      *pcbActual = static_cast<ULONG>(cbDone);
      return rcFromErrnoF(errno);
    }
    if (cbMoved == 0) break;   // end of file
    cbDone += static_cast<size_t>(cbMoved);
  }
  *pcbActual = static_cast<ULONG>(cbDone);
  return NO_ERROR;
}

}  // namespace

APIRET DosRead(HFILE hf, PVOID pBuffer, ULONG cbRead, ULONG* pcbActual) {
  if (APIRET rc = 0; gateF(svcDosRead, &rc)) return rc;
  return readAllF(hf, pBuffer, cbRead, pcbActual,
                  [](int fd, char* pb, size_t cb, size_t) { return sys::read(fd, pb, cb); });
}

APIRET DosReadAtF(HFILE hf, ULONG ib, PVOID pBuffer, ULONG cbRead, ULONG* pcbActual) {
  if (APIRET rc = 0; gateF(svcDosReadAtF, &rc)) return rc;
  return readAllF(hf, pBuffer, cbRead, pcbActual, [ib](int fd, char* pb, size_t cb, size_t cbDone) {
    return sys::pread(fd, pb, cb, static_cast<off_t>(ib) + static_cast<off_t>(cbDone));
  });
}

APIRET DosWrite(HFILE hf, const void* pBuffer, ULONG cbWrite, ULONG* pcbActual) {
  if (APIRET rc = 0; gateF(svcDosWrite, &rc)) return rc;
  fileS file;
  if (!lookupF(hf, &file)) return ERROR_INVALID_HANDLE;
  if (!pcbActual || (!pBuffer && cbWrite)) return ERROR_INVALID_PARAMETER;
  if (!file.fWrite) return ERROR_ACCESS_DENIED;
  auto pb = static_cast<const char*>(pBuffer);
  size_t cbDone = 0;
  sizeLimitGuardC guard;
  while (cbDone < cbWrite) {
    size_t cb = cbWrite - cbDone;
    ssize_t cbMoved =
        retryF([&] { return sys::write(file.fd, pb + cbDone, cb < cbChunkIo ? cb : cbChunkIo); });
    if (cbMoved < 0) {
      guard.noteF(errno);
      *pcbActual = static_cast<ULONG>(cbDone);
      return rcFromErrnoF(errno);
    }
    // A write that moves nothing would be tried for ever.
    if (cbMoved == 0) {
      *pcbActual = static_cast<ULONG>(cbDone);
      return ERROR_DISK_FULL;
    }
    cbDone += static_cast<size_t>(cbMoved);
  }
  *pcbActual = static_cast<ULONG>(cbDone);
  return NO_ERROR;
}

APIRET DosSetFilePtr(HFILE hf, LONG ib, ULONG method, ULONG* ibActual) {
  if (APIRET rc = 0; gateF(svcDosSetFilePtr, &rc)) return rc;
  fileS file;
  if (!lookupF(hf, &file)) return ERROR_INVALID_HANDLE;
  if (!ibActual) return ERROR_INVALID_PARAMETER;
  off_t ibBase;
  if (method == FILE_BEGIN) {
    ibBase = 0;
  } else if (method == FILE_CURRENT) {
    ibBase = sys::lseek(file.fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    ibBase = (0 == sys::fstat(file.fd, &st)) ? st.st_size : -1;
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  if (ibBase < 0) return rcFromErrnoF(errno);
  off_t ibNew = ibBase + ib;
  if (ibNew < 0) return ERROR_NEGATIVE_SEEK;
  if (sys::lseek(file.fd, ibNew, SEEK_SET) < 0) return rcFromErrnoF(errno);
  // Positions are 32-bit here: one that does not fit cannot be reported and is an error,
  // never a truncated number. The pointer has moved all the same, so that a caller that
  // ignores the code (the error log, which appends to a file of any size) writes at the end
  // rather than over the start.
  if (ibNew > 0xFFFFFFFF) return ERROR_INVALID_PARAMETER;
  *ibActual = static_cast<ULONG>(ibNew);
  return NO_ERROR;
}

APIRET DosClose(HFILE hf) {
  if (APIRET rc = 0; gateF(svcDosClose, &rc)) return rc;
  fileS file;
  {
    std::lock_guard<std::mutex> lock(mtxFiles);
    if (hf == 0 || hf > cntFile || aFile[hf - 1].fd < 0) return ERROR_INVALID_HANDLE;
    file = aFile[hf - 1];
    aFile[hf - 1] = fileFree;
  }
  if (file.iTemp >= 0) {
    sys::unlinkat(file.fdDir, aTemporary[file.iTemp].achName, 0);
    freeTemporaryF(file.iTemp);
  }
  closeF(file.fdDir);
  // Linux frees the descriptor whatever close answers. An error it reports concerns data
  // written before, which a writer that cares has made durable with DosResetBuffer and judged
  // there; for the handle, the close is done.
  sys::close(file.fd);
  return NO_ERROR;
}

APIRET DosResetBuffer(HFILE hf) {
  if (APIRET rc = 0; gateF(svcDosResetBuffer, &rc)) return rc;
  auto syncF = [](int fdP) -> APIRET {
    int rc = retryF([&] { return sys::fsync(fdP); });
    // Pipes, terminals and the like have nothing to write out.
    if (rc == 0 || errno == EINVAL || errno == EROFS) return NO_ERROR;
    return rcFromErrnoF(errno);
  };
  if (hf != hfAll) {
    fileS file;
    if (!lookupF(hf, &file)) return ERROR_INVALID_HANDLE;
    return syncF(file.fd);
  }
  // Copies of the descriptors, so that the table is not held while the disk works.
  int* afd = nullptr;
  uint32_t cntFd = 0;
  {
    std::lock_guard<std::mutex> lock(mtxFiles);
    afd = static_cast<int*>(std::malloc((cntFile ? cntFile : 1) * sizeof(int)));
    if (!afd) return ERROR_NOT_ENOUGH_MEMORY;
    for (uint32_t i = 0; i < cntFile; ++i) {
      if (aFile[i].fd < 0) continue;
      int fd = sys::fcntlDup(aFile[i].fd, F_DUPFD_CLOEXEC, 3);
      if (fd >= 0) afd[cntFd++] = fd;
    }
  }
  APIRET rcFirst = NO_ERROR;
  for (uint32_t i = 0; i < cntFd; ++i) {
    APIRET rc = syncF(afd[i]);
    if (!rcFirst) rcFirst = rc;
    closeF(afd[i]);
  }
  std::free(afd);
  return rcFirst;
}

void DosWriteAheadF(HFILE hf, ULONG ib, ULONG cb) {
  fileS file;
  if (!lookupF(hf, &file) || !file.fWrite || !cb) return;
  retryF([&] {
    return sys::syncFileRange(file.fd, static_cast<off_t>(ib), static_cast<off_t>(cb),
                              SYNC_FILE_RANGE_WRITE);
  });
}

APIRET DosOpenUnnamedF(PCSZ pszBeside, HFILE* phf) {
  if (APIRET rc = 0; gateF(svcDosOpenUnnamedF, pszBeside, &rc)) return rc;
  if (!pszBeside || !phf) return ERROR_INVALID_PARAMETER;
  char pbDir[cbPathMax];
  if (APIRET rc = mapPathF(pszBeside, pbDir, sizeof pbDir)) return rc;
  char* pbSlash = std::strrchr(pbDir, '/');
  if (!pbSlash)
    std::strcpy(pbDir, ".");
  else if (pbSlash == pbDir)
    pbDir[1] = 0;
  else
    *pbSlash = 0;
  // The file is made, named and flushed through a descriptor of its directory, so that the
  // directory renamed meanwhile changes nothing: the temporary below is removed from wherever
  // the directory is now. Readable, so that the directory can be flushed.
  int fdDir = openRetryF(pbDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdDir < 0 && errno == EACCES) fdDir = openRetryF(pbDir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fdDir < 0)
    return (errno == ENOENT || errno == ENOTDIR) ? ERROR_PATH_NOT_FOUND : rcFromErrnoF(errno);
  // The mode of an ordinary new file: 0666 less the umask, whichever way it is made.
  int fd;
  {
    openingC opening;
    fd = aboveStandardF(
        retryF([&] { return sys::openUnnamed(fdDir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); }),
        O_CLOEXEC);
  }
  int iTemp = -1;
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // The file system cannot make a file without a name: a hidden temporary in the same
    // directory stands in, linked to its name later and removed on close. Its name
    // (temporary.h) tells whose a leftover was; DosRemoveTemporariesF removes the process's own
    // when a signal stops it.
    errno = EEXIST;
    for (int i = 0; i < static_cast<int>(cntTemporariesMost) && errno == EEXIST; ++i) {
      int fdFree = 0;
      if (!aTemporary[i].fdDirAfter.compare_exchange_strong(fdFree, -1)) continue;
      std::snprintf(aTemporary[i].achName, sizeof aTemporary[i].achName, "%s%08x-%x",
                    pbTemporaryPrefix, static_cast<unsigned>(getpid()), static_cast<unsigned>(i));
      // Published before it exists: a signal may come as soon as the name does.
      aTemporary[i].fdDirAfter.store(fdDir + 1, std::memory_order_release);
      fd = openAtRetryF(fdDir, aTemporary[i].achName,
                        O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd >= 0) {
        iTemp = i;
        break;
      }
      const int err = errno;
      freeTemporaryF(i);
      errno = err;
    }
  }
  if (fd < 0) {
    int err = errno;
    closeF(fdDir);
    return (err == ENOENT || err == ENOTDIR) ? ERROR_PATH_NOT_FOUND : rcFromErrnoF(err);
  }
  // Nobody may open it under its coming name while it is being written.
  shareF(fd, false, true, true, true);
  HFILE hf = addHandleF(fileS{fd, true, true, true, fdDir, iTemp, {}});
  if (hf == 0) {
    if (iTemp >= 0) {
      sys::unlinkat(fdDir, aTemporary[iTemp].achName, 0);
      freeTemporaryF(iTemp);
    }
    closeF(fd);
    closeF(fdDir);
    return ERROR_TOO_MANY_OPEN_FILES;
  }
  *phf = hf;
  return NO_ERROR;
}

namespace {

// A file without a name and the name it is to get: its directory's entry (pbBaseP, in pbPathP).
APIRET unnamedAndNameF(HFILE hfP, PCSZ pszNameP, fileS& fileP, char (&pbPathP)[cbPathMax],
                       const char*& pbBaseP) {
  if (!pszNameP) return ERROR_INVALID_PARAMETER;
  if (!lookupF(hfP, &fileP)) return ERROR_INVALID_HANDLE;
  if (!fileP.fUnnamed) return ERROR_INVALID_PARAMETER;
  if (APIRET rc = mapPathF(pszNameP, pbPathP, sizeof pbPathP)) return rc;
  const char* pbSlash = std::strrchr(pbPathP, '/');
  pbBaseP = pbSlash ? pbSlash + 1 : pbPathP;
  if (!*pbBaseP) return ERROR_ACCESS_DENIED;   // a directory's name
  return NO_ERROR;
}

// Links the file's descriptor as pbNameP in its directory; a link never replaces a name.
// 0, or -1 with errno.
int linkDescriptorF(const fileS& fileP, const char* pbNameP) {
  char pbProc[64];
  std::snprintf(pbProc, sizeof pbProc, "/proc/self/fd/%d", fileP.fd);
  int rcLink = retryF(
      [&] { return sys::linkat(AT_FDCWD, pbProc, fileP.fdDir, pbNameP, AT_SYMLINK_FOLLOW); });
  // Without /proc only a privileged process may link a descriptor itself.
  if (rcLink != 0 && errno == ENOENT && 0 != sys::access("/proc/self/fd", X_OK))
    rcLink = retryF([&] { return sys::linkat(fileP.fd, "", fileP.fdDir, pbNameP, AT_EMPTY_PATH); });
  return rcLink;
}

}  // namespace

APIRET DosLinkUnnamedF(HFILE hf, PCSZ pszName) {
  if (APIRET rc = 0; gateF(svcDosLinkUnnamedF, pszName, &rc)) return rc;
  fileS file;
  char pbPath[cbPathMax];
  const char* pbBase = nullptr;
  if (APIRET rc = unnamedAndNameF(hf, pszName, file, pbPath, pbBase)) return rc;
  int rcLink;
  if (file.iTemp >= 0) {
    // A link never replaces an existing name.
    rcLink = retryF([&] {
      return sys::linkat(file.fdDir, aTemporary[file.iTemp].achName, file.fdDir, pbBase, 0);
    });
  } else {
    rcLink = linkDescriptorF(file, pbBase);
  }
  if (rcLink != 0) return rcFromErrnoF(errno, pbPath);
  std::lock_guard<std::mutex> lock(mtxFiles);
  fileS& fileNow = aFile[hf - 1];
  if (fileNow.iTemp >= 0) {
    sys::unlinkat(fileNow.fdDir, aTemporary[fileNow.iTemp].achName, 0);
    freeTemporaryF(fileNow.iTemp);
    fileNow.iTemp = -1;
  }
  fileNow.fUnnamed = false;
  return NO_ERROR;
}

APIRET DosReplaceUnnamedF(HFILE hf, PCSZ pszName) {
  if (APIRET rc = 0; gateF(svcDosReplaceUnnamedF, pszName, &rc)) return rc;
  fileS file;
  char pbPath[cbPathMax];
  const char* pbBase = nullptr;
  if (APIRET rc = unnamedAndNameF(hf, pszName, file, pbPath, pbBase)) return rc;
  // A link never replaces a name, a rename does in one step: a file without a name gets a
  // temporary one first, in a slot of the table, so that a signal meanwhile removes it.
  int iTemp = file.iTemp;
  if (iTemp < 0) {
    for (int i = 0; i < static_cast<int>(cntTemporariesMost) && iTemp < 0; ++i) {
      int fdFree = 0;
      if (!aTemporary[i].fdDirAfter.compare_exchange_strong(fdFree, -1)) continue;
      std::snprintf(aTemporary[i].achName, sizeof aTemporary[i].achName, "%s%08x-%x",
                    pbTemporaryPrefix, static_cast<unsigned>(getpid()), static_cast<unsigned>(i));
      aTemporary[i].fdDirAfter.store(file.fdDir + 1, std::memory_order_release);
      if (linkDescriptorF(file, aTemporary[i].achName) == 0) {
        iTemp = i;
      } else {
        const int err = errno;
        freeTemporaryF(i);
        if (err != EEXIST) return rcFromErrnoF(err, pbPath);
      }
    }
    if (iTemp < 0) return ERROR_TOO_MANY_OPEN_FILES;
  }
  const int rcRename = retryF([&] {
    return sys::renameat(file.fdDir, aTemporary[iTemp].achName, file.fdDir, pbBase);
  });
  const int errRename = errno;
  std::lock_guard<std::mutex> lock(mtxFiles);
  fileS& fileNow = aFile[hf - 1];
  if (rcRename != 0) {
    // The name made here goes again; the file stays without one, as before the call.
    if (file.iTemp < 0) {
      sys::unlinkat(file.fdDir, aTemporary[iTemp].achName, 0);
      freeTemporaryF(iTemp);
    }
    return rcFromErrnoF(errRename, pbPath);
  }
  freeTemporaryF(iTemp);
  fileNow.iTemp = -1;
  fileNow.fUnnamed = false;
  return NO_ERROR;
}

APIRET DosOpenStandardF(ULONG iStdP, HFILE* phf) {
  if (!phf || iStdP > 1) return ERROR_INVALID_PARAMETER;
  const int fd = sys::fcntlDup(static_cast<int>(iStdP), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return rcFromErrnoF(errno);
  const HFILE hf = addHandleF(fileS{fd, iStdP == 0, iStdP == 1, false, -1, -1, {}});
  if (hf == 0) {
    closeF(fd);
    return ERROR_TOO_MANY_OPEN_FILES;
  }
  *phf = hf;
  return NO_ERROR;
}

APIRET DosResetDirF(HFILE hf) {
  fileS file;
  if (!lookupF(hf, &file)) return ERROR_INVALID_HANDLE;
  if (file.fdDir < 0 || file.fUnnamed) return ERROR_INVALID_PARAMETER;
  if (0 == retryF([&] { return sys::fsyncDir(file.fdDir); })) return NO_ERROR;
  // A file system that keeps no directory to flush has nothing to write out.
  return errno == EINVAL || errno == EROFS ? NO_ERROR : rcFromErrnoF(errno);
}

APIRET DosQueryChangedF(HFILE hf) {
  fileS file;
  if (!lookupF(hf, &file)) return ERROR_INVALID_HANDLE;
  struct stat st;
  if (0 != sys::fstat(file.fd, &st)) return rcFromErrnoF(errno);
  return sameF(file.identity, identityF(st)) ? NO_ERROR : ERROR_HANDLE_EOF;
}

APIRET DosMove(PCSZ pszOld, PCSZ pszNew) {
  if (!pszOld || !pszNew) return ERROR_INVALID_PARAMETER;
  char pbOld[cbPathMax], pbNew[cbPathMax];
  if (APIRET rc = mapPathF(pszOld, pbOld, sizeof pbOld)) return rc;
  if (APIRET rc = mapPathF(pszNew, pbNew, sizeof pbNew)) return rc;
  if (0 != retryF([&] { return sys::rename(pbOld, pbNew); })) return rcFromErrnoF(errno, pbOld);
  return NO_ERROR;
}

void DosRemoveTemporariesF() {
  const int errSaved = errno;
  for (temporaryS& temporary : aTemporary) {
    const int fdDir = temporary.fdDirAfter.load(std::memory_order_acquire) - 1;
    // The system's own call: the table's wrappers may take a lock.
    if (fdDir >= 0) ::unlinkat(fdDir, temporary.achName, 0);
  }
  errno = errSaved;
}

APIRET DosMapFileF(HFILE hf, ULONG cb, PVOID* ppv) {
  if (APIRET rc = 0; gateF(svcDosMapFileF, &rc)) return rc;
  fileS file;
  if (!lookupF(hf, &file)) return ERROR_INVALID_HANDLE;
  if (!ppv || cb == 0) return ERROR_INVALID_PARAMETER;
  if (!file.fRead) return ERROR_ACCESS_DENIED;
  // Not populated: the library reads its inputs from their files, and a view mostly gives a
  // rebuild's pieces their addresses; mapping every page would cost more than it saves.
  void* pv = sys::mmap(nullptr, cb, PROT_READ, MAP_SHARED, file.fd, 0);
  if (pv == MAP_FAILED) return rcFromErrnoF(errno);
  *ppv = pv;
  return NO_ERROR;
}

APIRET DosUnmapFileF(PVOID pv, ULONG cb) {
  if (APIRET rc = 0; gateF(svcDosUnmapFileF, &rc)) return rc;
  if (!pv || cb == 0) return ERROR_INVALID_PARAMETER;
  if (0 != sys::munmap(pv, cb)) return rcFromErrnoF(errno);
  return NO_ERROR;
}

namespace {

// Moves the first piece not yet done whole (iPieceP) and the bytes of it done (ibPieceP) past
// cbP more bytes done.
void passPiecesF(const PIECE* aPieceP, size_t cbP, ULONG& iPieceP, size_t& ibPieceP) {
  while (cbP != 0) {
    const size_t cbLeft = aPieceP[iPieceP].cb - ibPieceP;
    if (cbP < cbLeft) {
      ibPieceP += cbP;
      return;
    }
    cbP -= cbLeft;
    ++iPieceP;
    ibPieceP = 0;
  }
}

}  // namespace

APIRET DosWriteGatherF(HFILE hf, const PIECE* aPiece, ULONG cntPieces, ULONG* pcbActual) {
  if (APIRET rc = 0; gateF(svcDosWriteGatherF, &rc)) return rc;
  fileS file;
  if (!lookupF(hf, &file)) return ERROR_INVALID_HANDLE;
  if (!pcbActual || (!aPiece && cntPieces)) return ERROR_INVALID_PARAMETER;
  if (!file.fWrite) return ERROR_ACCESS_DENIED;
  iovec aIov[cntPiecesIo];
  size_t cbDone = 0;
  sizeLimitGuardC guard;
  ULONG iPiece = 0;     // the first piece not yet written whole
  size_t ibPiece = 0;   // bytes of it already written
  for (;;) {
    int cntIov = 0;
    for (ULONG i = iPiece; i < cntPieces && cntIov < cntPiecesIo; ++i) {
      const size_t ib = i == iPiece ? ibPiece : 0;
      if (aPiece[i].cb == ib) continue;
      aIov[cntIov++] = {const_cast<char*>(static_cast<const char*>(aPiece[i].pb)) + ib,
                        aPiece[i].cb - ib};
    }
    if (cntIov == 0) break;
    const ssize_t cbMoved = retryF([&] { return sys::writev(file.fd, aIov, cntIov); });
    if (cbMoved <= 0) {
      if (cbMoved < 0) guard.noteF(errno);
      *pcbActual = static_cast<ULONG>(cbDone);
      // The system could not read a piece: a view whose file has shrunk. A write that moves
      // nothing would be tried for ever.
      if (cbMoved < 0) return errno == EFAULT ? ERROR_HANDLE_EOF : rcFromErrnoF(errno);
      return ERROR_DISK_FULL;
    }
    cbDone += static_cast<size_t>(cbMoved);
    // Past what was written: whole pieces, then part of one.
    passPiecesF(aPiece, static_cast<size_t>(cbMoved), iPiece, ibPiece);
  }
  *pcbActual = static_cast<ULONG>(cbDone);
  return NO_ERROR;
}

APIRET DosCopyGatherF(const PIECE* aPiece, ULONG cntPieces, PVOID pbTo) {
  if (APIRET rc = 0; gateF(svcDosCopyGatherF, &rc)) return rc;
  if ((!aPiece || !pbTo) && cntPieces) return ERROR_INVALID_PARAMETER;
  char* pbAt = static_cast<char*>(pbTo);
  ULONG iPiece = 0;     // the first piece not yet copied whole
  size_t ibPiece = 0;   // bytes of it already copied
  for (;;) {
    iovec aIov[cntPiecesIo];
    int cntIov = 0;
    size_t cbAll = 0;
    ULONG iEnd = iPiece;   // past the last piece taken
    for (; iEnd < cntPieces && cntIov < cntPiecesIo; ++iEnd) {
      const size_t ib = iEnd == iPiece ? ibPiece : 0;
      if (aPiece[iEnd].cb == ib) continue;
      aIov[cntIov++] = {const_cast<char*>(static_cast<const char*>(aPiece[iEnd].pb)) + ib,
                        aPiece[iEnd].cb - ib};
      cbAll += aPiece[iEnd].cb - ib;
    }
    if (cntIov == 0) break;
    const iovec iovTo = {pbAt, cbAll};
    // The process reads its own memory through the system, which answers a lost page with
    // EFAULT instead of a signal.
    const ssize_t cbMoved = retryF([&] {
      return sys::processVmReadv(getpid(), &iovTo, 1, aIov, static_cast<unsigned long>(cntIov), 0);
    });
    if (cbMoved < 0 && (errno == ENOSYS || errno == EPERM)) {
      // A system or a sandbox without the call: the bytes are copied by the program, as a
      // program without views would read them.
      for (int i = 0; i < cntIov; ++i) {
        std::memcpy(pbAt, aIov[i].iov_base, aIov[i].iov_len);
        pbAt += aIov[i].iov_len;
      }
      iPiece = iEnd;
      ibPiece = 0;
      continue;
    }
    if (cbMoved < 0) return errno == EFAULT ? ERROR_HANDLE_EOF : rcFromErrnoF(errno);
    if (cbMoved == 0) return ERROR_HANDLE_EOF;
    pbAt += cbMoved;
    passPiecesF(aPiece, static_cast<size_t>(cbMoved), iPiece, ibPiece);
  }
  return NO_ERROR;
}
