// Drive readiness, file presence and the patient open.

#include <cstring>

#include "base/check.h"
#include "base/newdel.h"
#include "base/string.h"
#include "base/tag.h"
#include "files/files.h"
#include "files/modes.h"
#include "os2/os2.h"

namespace {

constexpr ULONG CNT_PROBES = 4;           // probes of a drive before we stop waiting for it
constexpr ULONG CNT_COUNTED_OPENS = 8;    // opens that fail on a drive or a device condition
// A file that another process never releases must not hold its caller for ever; sixty
// uncounted retries a second apart give a holder about a minute to let go.
constexpr ULONG CNT_SHARING_RETRIES = 60;

// The pause that stands in for a not-ready box that nobody is asked to answer.
constexpr ULONG msUnanswered = 500;

const char pbNotReady[] =
    "Your computer is reporting that the drive is not ready.\r\rDISKETTE: Please insert a "
    "diskette and close the door.  CD-ROM: Please place a disk onto the tray and insert the "
    "tray.  ANY EXTERNAL DRIVE: Please ensure that the power switch is ON.\r\rPlease make the "
    "drive ready now.";

// Whether the calling thread runs an operation that its caller wants quiet.
thread_local bool fQuietDrives = false;

// Asks the user to make the drive ready and waits for the answer; false when nobody was asked.
// A box that cannot be shown (MBID_ERROR, a process with no terminal to ask on) is not a
// reason to end the caller's process: a drive that is not ready is an everyday condition, so
// the caller goes on waiting with its usual budget and pauses. A quiet operation asks nobody.
bool notReadyBoxF() {
  return !fQuietDrives && WinMessageBox(HWND_DESKTOP, 0, pbNotReady, "", 0, MB_OK) != MBID_ERROR;
}

// One entry in the error log, in one append: the three pieces with the probe's name between.
void probeLogF(const char* pbBeforeP, const char* pbProbeP) {
  byteT* pbLine = nullptr;
  {
    stringC string;
    string.appendF(pbBeforeP).appendF(pbProbeP).appendF("\".").extractF(pbLine);
  }
  errorLogF(reinterpret_cast<const char*>(pbLine));
  deleteF(pbLine);
}

}  // namespace

void logFailedCallF(const char* pbWhatP, APIRET rcP, const char* pbFileNameP) {
  logTaggedLineF(pbWhatP, " rc = \"", rcP, "\" ", " pbFileNameP = \"", pbFileNameP, "\" ");
}

ULONG diskC::waitIfDriveNotReadyF(const char* pbPathP) {
  checkF(!pbPathP, "!pbPathP", "DISKC_35", 6);

  // Linux keeps the case of paths and the operations hand them in as given, so a drive letter
  // of either case names the drive; the probe itself always uses the lower-case letter.
  if (std::strlen(pbPathP) < 2 || pbPathP[1] != ':') return 0;
  char chDrive = pbPathP[0];
  if (chDrive >= 'A' && chDrive <= 'Z') chDrive = static_cast<char>(chDrive - 'A' + 'a');
  if (chDrive < 'a' || chDrive > 'z') return 0;

  const char pbDrive[2] = {chDrive, 0};
  byteT* pbProbe = nullptr;
  {
    stringC string;
    string.appendF(pbDrive).appendF(":\\neveruse").extractF(pbProbe);
  }
  const char* pbProbeName = reinterpret_cast<const char*>(pbProbe);

  APIRET rc = NO_ERROR;
  HFILE hfi = 0;
  for (ULONG cntProbe = 0; cntProbe < CNT_PROBES; ++cntProbe) {
    ULONG action = 0;
    hfi = 0;
    rc = DosOpen(pbProbeName, &hfi, &action, 0, FILE_NORMAL, openFor::input.action,
                 openFor::input.mode, nullptr);
    if (rc != ERROR_NOT_READY) break;
    probeLogF("\r\nwaitIfDriveNotReadyF: Not ready detected using \"", pbProbeName);
    notReadyBoxF();
    checkF(static_cast<LONG>(DosSleep(500)), "DosSleep( 500 )", "DISKC_35", 27);
  }

  const ULONG fUnusable = rc == ERROR_INVALID_DRIVE || rc == ERROR_DISK_CHANGE;
  if (rc == ERROR_DISK_CHANGE) {
    probeLogF("\r\nwaitIfDriveNotReadyF: Disk change: \"", pbProbeName);
  }
  if (rc == NO_ERROR && hfi) DosClose(hfi);
  deleteF(pbProbe);
  return fUnusable;
}

ULONG diskC::fileExistsF(const char* pbFileNameP) {
  checkF(!pbFileNameP, "!pbFileNameP", "DISKC_16", 6);
  checkF(0 == *pbFileNameP, "0 == *pbFileNameP", "DISKC_16", 7);

  const ULONG fUnusable = waitIfDriveNotReadyF(pbFileNameP);

  // The name is taken as it is, never as a pattern: on Linux "*" and "?" are characters of
  // names, and an input or output is the file of that name, not any file that matches it.
  FILESTATUS3 info{};
  const APIRET rc = DosQueryPathInfo(pbFileNameP, FIL_STANDARD, &info, sizeof info);
  const bool fNormal = !(info.attrFile & (FILE_DIRECTORY | FILE_SYSTEM | FILE_HIDDEN));
  return rc == NO_ERROR && fNormal && !fUnusable;
}

quietDrivesC::quietDrivesC(ULONG fQuietP) : fWas(fQuietDrives) { fQuietDrives = fQuietP != 0; }

quietDrivesC::~quietDrivesC() { fQuietDrives = fWas; }

diskC::~diskC() {
  // Written out at unload, so that files the process still holds lose nothing when the library
  // goes; a failure here must not stop the unload, so it is only logged.
  const APIRET rc = DosResetBuffer(0xFFFF);
  if (rc) {
    byteT* pbLine = nullptr;
    {
      stringC string;
      string.appendF("\r\n~diskC: ").appendF(rc).appendF(" = DosResetBuffer( 0xFFFF ).").extractF(pbLine);
    }
    errorLogF(reinterpret_cast<const char*>(pbLine));
    deleteF(pbLine);
  }
}

APIRET openWhenReadyF(HFILE* phfP, ULONG* pulActionP, const char* pbFileNameP, ULONG openActionP,
                      ULONG openModeP) {
  checkF(!pbFileNameP, "!pbFileNameP", "0112", 6);

  APIRET rc = NO_ERROR;
  ULONG cntCounted = 0;
  ULONG cntSharing = 0;
  while (cntCounted < CNT_COUNTED_OPENS) {
    rc = DosOpen(pbFileNameP, phfP, pulActionP, 0, FILE_NORMAL, openActionP, openModeP, nullptr);
    if (rc == NO_ERROR) break;
    if (rc == ERROR_NOT_READY) {
      // Without an answer to wait for, a pause keeps the eight attempts from passing at once.
      if (!notReadyBoxF()) DosSleep(msUnanswered);
      ++cntCounted;
    } else if (rc == ERROR_OPEN_FAILED) {
      checkF(static_cast<LONG>(DosSleep(500)), "DosSleep( 500 )", "0112", 30);
      ++cntCounted;
    } else if (rc == ERROR_SHARING_VIOLATION) {
      if (cntSharing == CNT_SHARING_RETRIES) break;
      ++cntSharing;
      checkF(static_cast<LONG>(DosSleep(1000)), "DosSleep( 1000 )", "0112", 35);
    } else if (rc == ERROR_PIPE_BUSY) {
      if (cntSharing == CNT_SHARING_RETRIES) break;
      ++cntSharing;
      checkF(static_cast<LONG>(DosSleep(1000)), "DosSleep( 1000 )", "0112", 40);
    } else {
      logFailedCallF("openWhenReadyF", rc, pbFileNameP);
      break;
    }
  }
  if (rc != NO_ERROR) logFailedCallF("openWhenReadyF2", rc, pbFileNameP);
  return rc;
}
