// A private folder (its own tmpfs, in the test's mount namespace) that the camera's network
// and web paths are resolved under.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "net/net_paths.h"
#include "private_dirs.h"

class NetRootTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/netroot.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    char err[256] = "";
    ASSERT_EQ(CamTest_MountPrivateTmpfs(root_.c_str(), "mode=0755,size=16m", err, sizeof err), 0)
        << err;
    NetPaths_SetRootForTest(root_.c_str());
  }
  void TearDown() override {
    NetPaths_SetRootForTest(nullptr);
    umount2(root_.c_str(), MNT_DETACH);
    rmdir(root_.c_str());
  }
  // Host path of a camera path; its folders are created.
  std::string Path(const std::string &camera_path) {
    std::string p = root_ + camera_path;
    for (size_t s = root_.size() + 1; (s = p.find('/', s)) != std::string::npos; ++s) {
      mkdir(p.substr(0, s).c_str(), 0755);
    }
    return p;
  }
  void Write(const std::string &camera_path, const std::string &content) {
    std::ofstream(Path(camera_path), std::ios::binary) << content;
  }
  std::string Read(const std::string &camera_path) {
    std::ifstream in(Path(camera_path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string &camera_path) {
    struct stat st {};
    return lstat(Path(camera_path).c_str(), &st) == 0;
  }
  std::string root_;
};
