// A scratch directory that is also drive C, so that no test touches the real home.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "os2/seam.h"

class ScratchDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seam::resetF();
    char ab[] = "/tmp/vlm_os2_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(ab));
    dir = ab;
    setenv("VLMCORE_DRIVE_C", dir.c_str(), 1);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(0, std::system(cmd.c_str()));
    unsetenv("VLMCORE_DRIVE_C");
  }
  std::string path(const std::string& nameP) const { return dir + "/" + nameP; }

  std::string dir;
};
