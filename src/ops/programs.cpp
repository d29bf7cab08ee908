// The programs' interface (the second part of vlmcore.h): the same work as the four original
// functions, told through a result record instead of the console, with progress and cancel,
// and on bytes in memory as well as on files.
#include <chrono>
#include <cstddef>
#include <cstring>

#include "base/newdel.h"
#include "delta/applier.h"
#include "delta/builder.h"
#include "delta/format.h"
#include "ops/countdown.h"
#include "ops/flags.h"
#include "ops/message.h"
#include "vlmcore.h"

namespace df = deltaFormat;

namespace {

// The options record of the first version ends with pUser: a smaller one cannot be read.
constexpr size_t cbOptionsFirst = offsetof(vlmOptionsS, pUser) + sizeof(void*);
constexpr uint64_t cbFileMost = 0x7FFFFFFF;
constexpr uint64_t cbDeltaMost = 0xFFFFFFFF;

// The caller's options, defaults where its record ends.
struct optionsS {
  vlmOptionsS o{};
  bool fValid = true;
};

optionsS optionsF(const vlmOptionsS* pOptionsP) {
  optionsS options;
  vlmOptionsInitF(&options.o);
  if (!pOptionsP) return options;
  if (pOptionsP->cbSize < cbOptionsFirst) {
    options.fValid = false;
    return options;
  }
  std::memcpy(&options.o, pOptionsP, std::min<size_t>(pOptionsP->cbSize, sizeof options.o));
  options.o.cbSize = sizeof options.o;
  return options;
}

// The result record of one call; the caller's may be null. Starts as done, with no numbers, and
// keeps every message the call's operation tells, whether or not it is shown.
class resultC final : public messageCaptureC {
 public:
  explicit resultC(vlmResultS* pResultP) : p(pResultP ? pResultP : &own) {
    std::memset(p, 0, offsetof(vlmResultS, message));
    p->message[0] = 0;
  }
  resultC(const resultC&) = delete;
  resultC& operator=(const resultC&) = delete;

  vlmCodeT refuseF(vlmCodeT codeP, uint32_t argumentP) {
    if (p->code == vlmDone) {
      p->code = codeP;
      p->argument = argumentP;
    }
    return p->code;
  }
  // Appends a console text; one that does not fit is cut.
  void takeF(const char* pbP) override {
    const size_t cbHave = std::strlen(p->message);
    const size_t cbRoom = sizeof p->message - 1 - cbHave;
    const size_t cb = std::min(std::strlen(pbP), cbRoom);
    std::memcpy(p->message + cbHave, pbP, cb);
    p->message[cbHave + cb] = 0;
  }

  vlmResultS* const p;

 private:
  vlmResultS own;
};

using clockT = std::chrono::steady_clock;

// The caller's progress callback, called at the start, when 1 % more is done or 50 ms have
// passed, and at the end; its non-zero answer stops the call. As a progressC it follows a
// build, and passes every step on to the console's countdown when the caller is not quiet.
class callerProgressC final : public progressC {
 public:
  callerProgressC(const vlmOptionsS& optionsP, uint64_t cbAllP)
      : fn(optionsP.progressF), pUser(optionsP.pUser), cbAll(cbAllP),
        cbStep(cbAllP / 100 ? cbAllP / 100 : 1), fCountdown(!optionsP.fQuiet) {}

  // The first call, with nothing done. false: stop.
  bool startF() {
    if (!fn) return true;
    return callF(0);
  }
  // cbDoneP done: calls the caller when it is due. false: stop.
  bool doneF(uint64_t cbDoneP) {
    if (!fn || fStop) return !fStop;
    if (cbDoneP >= cbAll) return true;   // the last call is finishF's
    if (cbDoneP < cbNextAt && clockT::now() < tNextAt) return true;
    return callF(cbDoneP);
  }
  // The last call, with everything done. false: stop.
  bool finishF() {
    if (!fn || fStop) return !fStop;
    return callF(cbAll);
  }

  void remainF(ULONG cbRemainP) override {
    if (fCountdown) countdown.remainF(cbRemainP);
    doneF(cbAll - cbRemainP);
  }
  void closeF() override {
    if (fCountdown) countdown.closeF();
  }
  bool stopF() override { return fStop; }

 private:
  bool callF(uint64_t cbDoneP) {
    fStop = fn(cbDoneP, cbAll, pUser) != 0;
    cbNextAt = cbDoneP + cbStep;
    tNextAt = clockT::now() + std::chrono::milliseconds(50);
    return !fStop;
  }

  const vlmProgressF fn;
  void* const pUser;
  const uint64_t cbAll;
  const uint64_t cbStep;
  const bool fCountdown;
  consoleCountdownC countdown;
  uint64_t cbNextAt = 0;
  clockT::time_point tNextAt{};
  bool fStop = false;
};

// A size given in memory, judged as a file's would be: empty, or beyond cbMostP.
vlmCodeT judgeSizeF(resultC& resultP, size_t cbP, uint64_t cbMostP, uint32_t argumentP) {
  if (cbP == 0) return resultP.refuseF(vlmEmpty, argumentP);
  if (cbP > cbMostP) {
    resultP.p->cbFile = cbP;
    resultP.p->cbLimit = cbMostP;
    return resultP.refuseF(vlmTooLarge, argumentP);
  }
  return vlmDone;
}

void statusFromRecordF(vlmStatusS& statusP, const byteT* pbP) {
  statusP.fdateCreation = df::readU16F(pbP + df::offStatusCreationDate);
  statusP.ftimeCreation = df::readU16F(pbP + df::offStatusCreationTime);
  statusP.fdateLastAccess = df::readU16F(pbP + df::offStatusAccessDate);
  statusP.ftimeLastAccess = df::readU16F(pbP + df::offStatusAccessTime);
  statusP.fdateLastWrite = df::readU16F(pbP + df::offStatusWriteDate);
  statusP.ftimeLastWrite = df::readU16F(pbP + df::offStatusWriteTime);
  statusP.cbFile = df::readU32F(pbP + df::offStatusFileSize);
  statusP.cbFileAlloc = df::readU32F(pbP + df::offStatusAllocated);
  statusP.attrFile = df::readU32F(pbP + df::offStatusAttributes);
}

// The 24 bytes of the format, little-endian whatever the host.
void recordFromStatusF(byteT* pbP, const vlmStatusS& statusP) {
  auto put16F = [](byteT* pb, uint16_t u) {
    pb[0] = static_cast<byteT>(u);
    pb[1] = static_cast<byteT>(u >> 8);
  };
  put16F(pbP + df::offStatusCreationDate, statusP.fdateCreation);
  put16F(pbP + df::offStatusCreationTime, statusP.ftimeCreation);
  put16F(pbP + df::offStatusAccessDate, statusP.fdateLastAccess);
  put16F(pbP + df::offStatusAccessTime, statusP.ftimeLastAccess);
  put16F(pbP + df::offStatusWriteDate, statusP.fdateLastWrite);
  put16F(pbP + df::offStatusWriteTime, statusP.ftimeLastWrite);
  df::writeU32F(pbP + df::offStatusFileSize, statusP.cbFile);
  df::writeU32F(pbP + df::offStatusAllocated, statusP.cbFileAlloc);
  df::writeU32F(pbP + df::offStatusAttributes, statusP.attrFile);
}

void infoFromViewF(vlmInfoS& infoP, const df::viewS& viewP) {
  std::memset(&infoP, 0, sizeof infoP);
  infoP.version = viewP.version;
  infoP.authorId = viewP.authorId;
  infoP.cbOld = viewP.cbOld;
  infoP.cbNew = viewP.cbNew;
  infoP.cntRecords = viewP.cntRecords;
  if (viewP.pbStatus) {
    infoP.fStatus = 1;
    statusFromRecordF(infoP.status, viewP.pbStatus);
  }
  for (uint32_t i = 0; i < viewP.cntRecords; ++i) {
    const df::recordS r = viewP.recordF(i);
    if (r.source >= 0) {
      ++infoP.cntCopy;
      infoP.cbCopy += r.cb;
    } else {
      ++infoP.cntLiteral;
      infoP.cbLiteral += r.cb;
    }
  }
  infoP.cbPool = viewP.cbPool;
}

// The delta's verdict in the result: its kind, and the numbers that say it.
vlmCodeT judgeDeltaF(resultC& resultP, const applyOutcomeS& outcomeP,
                     const df::readingS& readingP) {
  switch (outcomeP.outcome) {
    case appliedT::done:
      return vlmDone;
    case appliedT::notDelta:
      return resultP.refuseF(vlmNotDelta, vlmArgDelta);
    case appliedT::wrongOld:
      resultP.p->cbOldNeeded = outcomeP.cbOldStored;
      return resultP.refuseF(vlmWrongOld, vlmArgDelta);
    case appliedT::unknownVersion:
      resultP.p->version = readingP.view.version;
      return resultP.refuseF(vlmUnknownVersion, vlmArgDelta);
    case appliedT::damaged:
      resultP.p->check = static_cast<uint32_t>(outcomeP.check);
      resultP.p->iRecord = readingP.iRecord;
      return resultP.refuseF(vlmDamaged, vlmArgDelta);
    case appliedT::noMemory:
      return resultP.refuseF(vlmNoMemory, vlmArgDelta);
  }
  return resultP.refuseF(vlmDamaged, vlmArgDelta);
}

}  // namespace

extern "C" const char* vlmCodeTextF(vlmCodeT codeP) {
  static const char* const apbText[] = {
      "done",
      "a path is missing or empty",
      "file not found",
      "the output exists",
      "empty input",
      "input too large",
      "NEW and OLD hold the same data",
      "not a delta",
      "the delta was made from another OLD",
      "unknown delta format version",
      "the delta is damaged",
      "an input cannot be read",
      "the output cannot be written",
      "not enough memory",
      "cancelled",
      "invalid argument",
      "NEW differs from what the delta rebuilds",
  };
  return codeP < sizeof apbText / sizeof *apbText ? apbText[codeP] : "unknown result code";
}

extern "C" void vlmOptionsInitF(vlmOptionsS* pOptionsP) {
  if (!pOptionsP) return;
  std::memset(pOptionsP, 0, sizeof *pOptionsP);
  pOptionsP->cbSize = sizeof *pOptionsP;
  pOptionsP->fQuiet = 1;
}

extern "C" void vlmFreeF(void* pbP) {
  if (!pbP) return;
  byteT* pb = static_cast<byteT*>(pbP);
  deleteF(pb);
}

extern "C" vlmCodeT vlmMakeDeltaMemF(const void* pbNewP, size_t cbNewP, const void* pbOldP,
                                     size_t cbOldP, const vlmStatusS* pStatusP,
                                     const vlmOptionsS* pOptionsP, void** ppbDeltaP,
                                     size_t* pcbDeltaP, vlmResultS* pResultP) {
  resultC result(pResultP);
  if (!ppbDeltaP || !pcbDeltaP) return result.refuseF(vlmInvalidArgument, vlmArgOutput);
  *ppbDeltaP = nullptr;
  *pcbDeltaP = 0;
  const optionsS options = optionsF(pOptionsP);
  if (!options.fValid) return result.refuseF(vlmInvalidArgument, vlmArgOptions);
  if (!pbNewP && cbNewP) return result.refuseF(vlmInvalidArgument, vlmArgNew);
  if (!pbOldP && cbOldP) return result.refuseF(vlmInvalidArgument, vlmArgOld);
  result.p->cbNew = cbNewP;
  result.p->cbOld = cbOldP;
  judgeSizeF(result, cbNewP, cbFileMost, vlmArgNew);
  judgeSizeF(result, cbOldP, cbFileMost, vlmArgOld);
  if (result.p->code) return result.p->code;
  const auto* pbNew = static_cast<const byteT*>(pbNewP);
  const auto* pbOld = static_cast<const byteT*>(pbOldP);
  const ULONG cbNew = static_cast<ULONG>(cbNewP);
  const ULONG cbOld = static_cast<ULONG>(cbOldP);
  if (cbNew == cbOld && !std::memcmp(pbNew, pbOld, cbNew))
    return result.refuseF(vlmSameData, vlmArgNew);

  // Without the caller's record the delta says only NEW's size: zero dates are none, and a
  // rebuild leaves such a file the dates that writing gives it.
  vlmStatusS status{};
  if (pStatusP)
    status = *pStatusP;
  else
    status.cbFile = cbNew;
  FILESTATUS3 info;
  static_assert(sizeof info == df::cbStatus);
  recordFromStatusF(reinterpret_cast<byteT*>(&info), status);

  callerProgressC progress(options.o, cbNew);
  if (!progress.startF()) return result.refuseF(vlmCancelled, vlmArgNone);
  blockC head;
  ULONG cbHead = 0, cbPool = 0;
  const builtT built = deltaHeadFromPBF(head.pb, cbHead, cbPool, pbNew, cbNew, info, pbOld,
                                        cbOld, options.o.authorId, progress);
  if (built == builtT::cancelled) return result.refuseF(vlmCancelled, vlmArgNone);
  if (built == builtT::noMemory) return result.refuseF(vlmNoMemory, vlmArgNone);

  // One block of exactly the delta's size: the build's own is sized for the worst case.
  byteT* pbDelta = nullptr;
  const uint64_t cbDelta = uint64_t{cbHead} + cbPool;
  if (cbDelta > cbDeltaMost || newSoftF(pbDelta, static_cast<ULONG>(cbDelta)))
    return result.refuseF(vlmNoMemory, vlmArgNone);
  std::memcpy(pbDelta, head.pb, cbHead);
  byteT* pbPool = pbDelta + cbHead;
  forEachLiteralF(head.pb, cbHead, pbNew, [&pbPool](const byteT* pbP, ULONG cbP) {
    std::memcpy(pbPool, pbP, cbP);
    pbPool += cbP;
    return true;
  });
  if (!progress.finishF()) {
    deleteF(pbDelta);
    return result.refuseF(vlmCancelled, vlmArgNone);
  }
  result.p->cbDelta = cbDelta;
  *ppbDeltaP = pbDelta;
  *pcbDeltaP = cbDelta;
  return vlmDone;
}

extern "C" vlmCodeT vlmInfoMemF(const void* pbDeltaP, size_t cbDeltaP, vlmInfoS* pInfoP,
                                vlmResultS* pResultP) {
  resultC result(pResultP);
  if (!pInfoP) return result.refuseF(vlmInvalidArgument, vlmArgOutput);
  if (!pbDeltaP && cbDeltaP) return result.refuseF(vlmInvalidArgument, vlmArgDelta);
  result.p->cbDelta = cbDeltaP;
  if (judgeSizeF(result, cbDeltaP, cbDeltaMost, vlmArgDelta)) return result.p->code;
  const df::readingS reading = df::readF(static_cast<const byteT*>(pbDeltaP), cbDeltaP);
  // No OLD is given: its size is the one the delta names.
  if (judgeDeltaF(result, outcomeOfF(reading, reading.view.cbOld), reading))
    return result.p->code;
  infoFromViewF(*pInfoP, reading.view);
  result.p->cbNew = reading.view.cbNew;
  result.p->cbOld = reading.view.cbOld;
  return vlmDone;
}

extern "C" vlmCodeT vlmRebuildMemF(const void* pbOldP, size_t cbOldP, const void* pbDeltaP,
                                   size_t cbDeltaP, const vlmOptionsS* pOptionsP, void** ppbNewP,
                                   size_t* pcbNewP, vlmInfoS* pInfoP, vlmResultS* pResultP) {
  resultC result(pResultP);
  if (!ppbNewP || !pcbNewP) return result.refuseF(vlmInvalidArgument, vlmArgOutput);
  *ppbNewP = nullptr;
  *pcbNewP = 0;
  const optionsS options = optionsF(pOptionsP);
  if (!options.fValid) return result.refuseF(vlmInvalidArgument, vlmArgOptions);
  if (!pbOldP && cbOldP) return result.refuseF(vlmInvalidArgument, vlmArgOld);
  if (!pbDeltaP && cbDeltaP) return result.refuseF(vlmInvalidArgument, vlmArgDelta);
  result.p->cbOld = cbOldP;
  result.p->cbDelta = cbDeltaP;
  judgeSizeF(result, cbOldP, cbFileMost, vlmArgOld);
  judgeSizeF(result, cbDeltaP, cbDeltaMost, vlmArgDelta);
  if (result.p->code) return result.p->code;
  const auto* pbOld = static_cast<const byteT*>(pbOldP);
  const auto* pbDelta = static_cast<const byteT*>(pbDeltaP);
  const ULONG cbOld = static_cast<ULONG>(cbOldP);

  const df::readingS reading = df::readF(pbDelta, cbDeltaP);
  if (judgeDeltaF(result, outcomeOfF(reading, cbOld), reading)) return result.p->code;
  const df::viewS& view = reading.view;
  result.p->cbNew = view.cbNew;

  callerProgressC progress(options.o, view.cbNew);
  if (!progress.startF()) return result.refuseF(vlmCancelled, vlmArgNone);
  byteT* pbNew = nullptr;
  if (newSoftF(pbNew, view.cbNew)) return result.refuseF(vlmNoMemory, vlmArgNone);
  ULONG cbDone = 0;
  bool fGoOn = true;
  forEachPieceF(view, pbOld, view.pbPool, [&](const byteT* pbP, ULONG cbP) {
    std::memcpy(pbNew + cbDone, pbP, cbP);
    cbDone += cbP;
    return fGoOn = progress.doneF(cbDone);
  });
  if (!fGoOn || !progress.finishF()) {
    deleteF(pbNew);
    return result.refuseF(vlmCancelled, vlmArgNone);
  }
  if (pInfoP) infoFromViewF(*pInfoP, view);
  *ppbNewP = pbNew;
  *pcbNewP = view.cbNew;
  return vlmDone;
}
