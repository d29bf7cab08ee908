// The checksum trailer through the operations: who writes it, and every rebuild's refusal of
// another OLD of the same size and of a NEW that is not the one the delta was made from, with
// nothing written; verifying without NEW.
#include "ops/fixture.h"

namespace opsTest {
namespace {

class OpsChecksumTest : public opsFixtureC {
 protected:
  void SetUp() override {
    opsFixtureC::SetUp();
    oldBytes = randomBytesF(50000, 11);
    newBytes = oldBytes;
    for (size_t i = 300; i + 40 < newBytes.size(); i += 2000) newBytes.replace(i, 25, randomBytesF(25, i));
    otherOld = oldBytes;
    otherOld[4033] ^= 0x20;
    writeFileF(pathF("old"), oldBytes);
    writeFileF(pathF("new"), newBytes);
    writeFileF(pathF("other"), otherOld);
    ASSERT_EQ(vlmMakeDeltaF(pathF("new").c_str(), pathF("old").c_str(), pathF("delta").c_str(),
                            nullptr, nullptr), vlmDone);
  }
  uint32_t getNewF(const std::string& oldP, const std::string& deltaP = "delta") {
    return vlmGetNewF(pathF("rebuilt").c_str(), pathF(oldP).c_str(), pathF(deltaP).c_str(), 0);
  }
  std::string quotedF(const std::string& nameP) const { return "\"" + pathF(nameP) + "\""; }

  bytesT oldBytes, newBytes, otherOld;
  vlmResultS result;
};

// The four functions' delta is the original builder's, byte for byte: the interface's without
// its checksum, and its delta with the checksum less the trailer.
TEST_F(OpsChecksumTest, OriginalFunctionsWriteNoTrailer) {
  ASSERT_EQ(vlmGetDeltaF(pathF("new").c_str(), pathF("old").c_str(), pathF("plain").c_str(), 0, 1), 0u);
  vlmOptionsS options;
  vlmOptionsInitF(&options);
  options.fNoChecksum = 1;
  ASSERT_EQ(vlmMakeDeltaF(pathF("new").c_str(), pathF("old").c_str(), pathF("nocheck").c_str(),
                          &options, nullptr), vlmDone);
  const bytesT plain = readFileF(pathF("plain"));
  const bytesT checked = readFileF(pathF("delta"));
  EXPECT_EQ(readFileF(pathF("nocheck")), plain);
  ASSERT_EQ(checked.size(), plain.size() + deltaFormat::cbTrailer);
  EXPECT_EQ(checked.substr(0, plain.size()), plain);
  void* pb = nullptr;
  size_t cb = 0;
  ASSERT_EQ(vlmMakeDeltaMemF(newBytes.data(), newBytes.size(), oldBytes.data(), oldBytes.size(),
                             nullptr, nullptr, &pb, &cb, nullptr), vlmDone);
  EXPECT_EQ(bytesT(static_cast<const char*>(pb), cb).substr(plain.size()),
            checked.substr(plain.size()));
  vlmFreeF(pb);
}

// Another OLD of the same size, and NEW and OLD swapped when the delta was made: refused by the
// original function in its words before anything is written, and by the interface by code.
TEST_F(OpsChecksumTest, OtherOldOfTheSameSizeIsRefused) {
  const snapshotT before = snapshotF();
  EXPECT_EQ(getNewF("other"), 1u);
  EXPECT_EQ(consoleF(), "\r\nDelta file " + quotedF("delta") +
                            " is derived from\r\nanother OLD file of the same size.\r\nNothing has been done.");
  EXPECT_EQ(snapshotF(), before);
  EXPECT_EQ(vlmRebuildF(pathF("rebuilt").c_str(), pathF("other").c_str(), pathF("delta").c_str(),
                        nullptr, &result), vlmOtherOld);
  EXPECT_EQ(result.argument, uint32_t{vlmArgDelta});
  void* pb = nullptr;
  size_t cb = 0;
  const bytesT delta = readFileF(pathF("delta"));
  EXPECT_EQ(vlmRebuildMemF(otherOld.data(), otherOld.size(), delta.data(), delta.size(), nullptr,
                           &pb, &cb, nullptr, &result), vlmOtherOld);
  EXPECT_EQ(pb, nullptr);

  const bytesT sameSizeNew = newBytes.substr(0, oldBytes.size());
  writeFileF(pathF("new2"), sameSizeNew);
  ASSERT_EQ(vlmMakeDeltaF(pathF("old").c_str(), pathF("new2").c_str(), pathF("swapped").c_str(),
                          nullptr, nullptr), vlmDone);
  EXPECT_EQ(vlmRebuildF(pathF("rebuilt").c_str(), pathF("old").c_str(), pathF("swapped").c_str(),
                        nullptr, &result), vlmOtherOld);
  EXPECT_FALSE(std::filesystem::exists(pathF("rebuilt")));
}

// A NEW hash that the rebuilt bytes do not have: refused after they are written, and no file
// is left under the name or beside it.
TEST_F(OpsChecksumTest, OtherNewLeavesNothing) {
  bytesT delta = readFileF(pathF("delta"));
  delta[delta.size() - deltaFormat::cbTrailer + deltaFormat::offTrailerNewHash] ^= 1;
  writeFileF(pathF("badnew"), delta);
  const snapshotT before = snapshotF();
  EXPECT_EQ(getNewF("old", "badnew"), 1u);
  EXPECT_NE(consoleF().find("\r\nDelta file " + quotedF("badnew") +
                            " did not rebuild\r\nthe NEW file it was made from.\r\nNothing has been done."),
            std::string::npos)
      << consoleF();
  EXPECT_EQ(snapshotF(), before);
  EXPECT_EQ(vlmRebuildF(pathF("rebuilt").c_str(), pathF("old").c_str(), pathF("badnew").c_str(),
                        nullptr, &result), vlmOtherNew);
  EXPECT_EQ(snapshotF(), before);

  // The trailer's own fields are the reader's: a wrong one is damage, named in the record.
  delta = readFileF(pathF("delta"));
  delta[delta.size() - deltaFormat::cbTrailer + deltaFormat::offTrailerAlgorithm] = 9;
  writeFileF(pathF("badfield"), delta);
  EXPECT_EQ(vlmRebuildF(pathF("rebuilt").c_str(), pathF("old").c_str(), pathF("badfield").c_str(),
                        nullptr, &result), vlmDamaged);
  EXPECT_EQ(result.check, static_cast<uint32_t>(deltaFormat::checkT::trailerAlgorithm));
}

// Verifying needs OLD and the delta only, and writes nothing; a delta without a checksum
// cannot be verified.
TEST_F(OpsChecksumTest, VerifyWithoutNew) {
  ASSERT_EQ(vlmGetDeltaF(pathF("new").c_str(), pathF("old").c_str(), pathF("plain").c_str(), 0, 1), 0u);
  writeFileF(pathF("short"), oldBytes.substr(1));
  const size_t cbConsole = consoleF().size();
  const snapshotT before = snapshotF();
  const struct {
    const char *pbOld, *pbDelta;
    vlmCodeT code;
  } aCase[] = {{"old", "delta", vlmDone}, {"other", "delta", vlmOtherOld},
               {"short", "delta", vlmWrongOld}, {"old", "plain", vlmNoChecksum}};
  for (const auto& c : aCase) {
    EXPECT_EQ(vlmVerifyF(pathF(c.pbOld).c_str(), pathF(c.pbDelta).c_str(), nullptr, &result), c.code)
        << c.pbOld << " " << c.pbDelta;
    const bytesT delta = readFileF(pathF(c.pbDelta));
    const bytesT old = readFileF(pathF(c.pbOld));
    EXPECT_EQ(vlmVerifyMemF(old.data(), old.size(), delta.data(), delta.size(), nullptr, &result),
              c.code);
  }
  EXPECT_NE(std::string(result.message).find("cannot be\r\nverified without the NEW file."),
            std::string::npos);
  EXPECT_EQ(snapshotF(), before);
  EXPECT_EQ(consoleF().substr(cbConsole), "") << "quiet";
}

}  // namespace
}  // namespace opsTest
