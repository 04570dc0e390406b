// A snapshot mode (the "dms" names of channel 2) whose files, flags and links live in a fresh
// private directory, removed after the test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "snap_mode.h"

class SnapDirFixture : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/snap_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char *ab[2] = {"A", "B"};
    for (int i = 0; i < 2; ++i) {
      file_[i] = dir_ + "/dms_" + ab[i] + ".jpg";
      flag_[i] = dir_ + "/en_dms_" + ab[i];
      file_link_[i] = dir_ + "/www_dms_" + ab[i] + ".jpg";
      mode_.file[i] = file_[i].c_str();
      mode_.flag[i] = flag_[i].c_str();
      mode_.file_link[i] = file_link_[i].c_str();
    }
    link_ = dir_ + "/dms.jpg";
    mode_.link = link_.c_str();
    mode_.name = "dms";
    mode_.channel = 2;
    mode_.channel_tag = 0x0F;
  }
  void TearDown() override {
    std::string cmd = "rm -rf " + dir_;  // fixed test directory from mkdtemp
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  static std::string ReadFile(const std::string &path) {
    std::string s;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
  }

  std::string dir_, file_[2], flag_[2], file_link_[2], link_;
  SnapMode mode_{};
};
