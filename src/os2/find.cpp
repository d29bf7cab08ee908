// DosFindFirst as vlmcore uses it: the system search handle, one entry, level 1.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "os2/layer.h"
#include "os2/syscalls.h"

namespace os2 {

namespace {

// The old platform's wildcards: * for any run of characters, ? for one; nothing else is
// special.
bool matchF(const char* pbPatP, const char* pbNameP) {
  // pbStar is the pattern just past the latest star, and pbRetry is the place in the name where
  // the text after that star is being tried.
  const char* pbStar = nullptr;
  const char* pbRetry = nullptr;
  while (*pbNameP) {
    if (*pbPatP == '*') {
      pbStar = ++pbPatP;
      pbRetry = pbNameP;
    } else if (*pbPatP == '?' || *pbPatP == *pbNameP) {
      ++pbPatP;
      ++pbNameP;
    } else if (pbStar) {
      // After a mismatch the latest star takes one more character. With *ab against aab, b fails
      // on the second a, so matching resumes there with ab and succeeds.
      pbPatP = pbStar;
      pbNameP = ++pbRetry;
    } else {
      return false;
    }
  }
  while (*pbPatP == '*') ++pbPatP;
  // Stars left over match an empty run; anything else left means the name was too short.
  return *pbPatP == 0;
}

// Birth time where the file system keeps one, else the last write.
int64_t creationF(int fdDirP, const char* pbP, const struct stat& stP) {
  struct statx stx;
  // statx can succeed without a birth time, so the mask must be checked too.
  if (0 == sys::statx(fdDirP, pbP, 0, STATX_BTIME, &stx) && (stx.stx_mask & STATX_BTIME))
    return stx.stx_btime.tv_sec;
  return stP.st_mtim.tv_sec;
}

bool wantedF(const struct stat& stP, ULONG flAttributeP) {
  if (S_ISREG(stP.st_mode)) return true;
  return S_ISDIR(stP.st_mode) && (flAttributeP & FILE_DIRECTORY);
}

}  // namespace

}  // namespace os2

using namespace os2;

// An exact last component takes one stat; one with a wildcard takes a directory scan that stops at
// the first wanted entry. Both leave the name, st and secCreation for the common code that fills
// the record. The caller's buffer and count are written only on success.
APIRET DosFindFirst(PCSZ pszFileSpec, HDIR* phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                    ULONG* pcFileNames, ULONG ulInfoLevel) {
  if (APIRET rc = 0; gateF(svcDosFindFirst, pszFileSpec, &rc)) return rc;
  if (!pszFileSpec || !phdir || !pfindbuf || !pcFileNames || *pcFileNames == 0)
    return ERROR_INVALID_PARAMETER;
  // Only the system handle and one entry at a time: all that vlmcore asks for.
  if (*phdir != HDIR_SYSTEM) return ERROR_INVALID_HANDLE;
  if (ulInfoLevel != FIL_STANDARD) return ERROR_INVALID_PARAMETER;
  char pbPath[cbPathMax];
  if (APIRET rc = mapPathF(pszFileSpec, pbPath, sizeof pbPath)) return rc;
  char* pbSlash = std::strrchr(pbPath, '/');
  const char* pbPattern = pbSlash ? pbSlash + 1 : pbPath;
  char pbDir[cbPathMax];
  if (!pbSlash) {
    std::strcpy(pbDir, ".");
  } else {
    // The root keeps its slash: /x gives a length of 1, while /a/b* gives 2, hence /a.
    size_t cb = (pbSlash == pbPath) ? 1 : static_cast<size_t>(pbSlash - pbPath);
    std::memcpy(pbDir, pbPath, cb);
    pbDir[cb] = 0;
  }
  if (!*pbPattern) return ERROR_NO_MORE_FILES;
  bool fWild = std::strpbrk(pbPattern, "*?") != nullptr;
  struct stat st;
  int64_t secCreation = 0;
  const char* pbFound = nullptr;
  char pbName[CCHMAXPATHCOMP];
  if (!fWild) {
    if (0 != sys::stat(pbPath, &st)) return rcFromErrnoF(errno, pbPath);
    if (!wantedF(st, flAttribute)) return ERROR_FILE_NOT_FOUND;
    pbFound = pbPattern;
    secCreation = creationF(AT_FDCWD, pbPath, st);
  } else {
    // Never on descriptors 0 to 2, which are the host's even while it has them closed.
    int fdOpen;
    {
      // Held until the inner block ends, when the descriptor has left 0 to 2.
      openingC opening;
      fdOpen = retryF([&] { return sys::open(pbDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
      if (fdOpen >= 0 && fdOpen <= 2) {
        const int fdHigh = sys::fcntlDup(fdOpen, F_DUPFD_CLOEXEC, 3);
        sys::close(fdOpen);
        fdOpen = fdHigh;
      }
    }
    DIR* pdir = fdOpen >= 0 ? sys::fdopendir(fdOpen) : nullptr;
    if (!pdir) {
      // Saved first because close may overwrite errno. A failed fdopendir leaves the descriptor
      // ours to close; after success closedir closes it.
      const int err = errno;
      if (fdOpen >= 0) sys::close(fdOpen);
      return (err == ENOENT || err == ENOTDIR) ? ERROR_PATH_NOT_FOUND : rcFromErrnoF(err);
    }
    int fdDir = dirfd(pdir);
    for (;;) {
      errno = 0;
      dirent* pde = sys::readdir(pdir);
      if (!pde) break;
      if (0 == std::strcmp(pde->d_name, ".") || 0 == std::strcmp(pde->d_name, "..")) continue;
      if (!matchF(pbPattern, pde->d_name)) continue;
      // Flags of 0 follow symbolic links, so a link counts as its target. An entry that can't be
      // examined, such as one just deleted, is skipped.
      if (0 != sys::fstatat(fdDir, pde->d_name, &st, 0) || !wantedF(st, flAttribute)) continue;
      if (std::strlen(pde->d_name) >= sizeof pbName) continue;
      // Copied because d_name belongs to the stream, which is closed before the name is used.
      std::strcpy(pbName, pde->d_name);
      pbFound = pbName;
      secCreation = creationF(fdDir, pbName, st);
      break;
    }
    closedir(pdir);
    if (!pbFound) return ERROR_NO_MORE_FILES;
  }
  size_t cchName = std::strlen(pbFound);
  if (cchName >= CCHMAXPATHCOMP) return ERROR_FILENAME_EXCED_RANGE;
  // Only the bytes up to the name's terminating zero must fit, not the whole structure, and the
  // final copy writes exactly that many.
  if (cbBuf < offsetof(FILEFINDBUF3, achName) + cchName + 1) return ERROR_BUFFER_OVERFLOW;
  FILEFINDBUF3 ffb{};
  ffb.oNextEntryOffset = 0;
  fdateFromTimeF(secCreation, &ffb.fdateCreation, &ffb.ftimeCreation);
  fdateFromTimeF(st.st_atim.tv_sec, &ffb.fdateLastAccess, &ffb.ftimeLastAccess);
  fdateFromTimeF(st.st_mtim.tv_sec, &ffb.fdateLastWrite, &ffb.ftimeLastWrite);
  // Sizes too big for the field are capped: 5368709120 bytes are reported as 4294967295.
  ffb.cbFile = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<ULONG>(st.st_size);
  // st_blocks counts units of 512 bytes whatever the file system's block size, so 8 means 4096.
  uint64_t cbAlloc = static_cast<uint64_t>(st.st_blocks) * 512;
  ffb.cbFileAlloc = cbAlloc > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<ULONG>(cbAlloc);
  // Judged by the owner's write bit alone, not by whether this process may write.
  ffb.attrFile = (st.st_mode & S_IWUSR) ? FILE_NORMAL : FILE_READONLY;
  if (S_ISDIR(st.st_mode)) ffb.attrFile |= FILE_DIRECTORY;
  ffb.cchName = static_cast<UCHAR>(cchName);
  std::memcpy(ffb.achName, pbFound, cchName + 1);
  std::memcpy(pfindbuf, &ffb, offsetof(FILEFINDBUF3, achName) + cchName + 1);
  *pcFileNames = 1;
  return NO_ERROR;
}
