// Runs devsim as a child process on a private socket, with a private GPIO tree and flash
// directory, and points the board code at them.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/errcode.h"
#include "board/gpio.h"
#include "board/i2c.h"
#include "board_sim.h"
#include "devsim_client.h"

// posix_spawn needs the environment explicitly, so devsim runs with the test's own environment.
extern char **environ;

// Start polls every 10 ms, so this allows up to 500 pings before giving up.
constexpr int kDevsimStartBudgetMs = 5000;

class DevsimChild {
 public:
  // Creates the GPIO tree (every board line, inputs and outputs as at reset) and flash dir.
  void Prepare() {
    char tmpl[] = "/tmp/boardtest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    gpio_ = dir_ + "/gpio";
    flash_ = dir_ + "/flash";
    socket_ = dir_ + "/devsim.sock";
    mkdir(gpio_.c_str(), 0755);
    mkdir(flash_.c_str(), 0755);
    // The error-code directory sits inside the same temporary tree, so Cleanup removes it together
    // with the rest.
    ErrCode_SetDir((dir_ + "/ErrCode").c_str());
    WriteFile(gpio_ + "/export", "");
    // Every board line gets direction "in" and value "0", except GPIO_EEPROM_WP, which starts at
    // "1".
    for (const BoardGpio &g : BoardGpioList) {
      std::string d = gpio_ + "/gpio" + std::to_string(g.line);
      mkdir(d.c_str(), 0755);
      WriteFile(d + "/direction", "in\n");
      WriteFile(d + "/value", g.line == GPIO_EEPROM_WP ? "1\n" : "0\n");
    }
  }

  void Start() {
    std::string bin = DEVSIM_BIN;
    std::vector<std::string> args = {bin, "--socket", socket_, "--flash", flash_, "--gpio", gpio_};
    std::vector<char *> argv;
    // The pointers come from args, which stays alive until after posix_spawn returns.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, bin.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    std::string answer;
    for (int waited = 0; waited < kDevsimStartBudgetMs; waited += 10) {
      // If no ping succeeds within the budget, answer stays empty and the assertion below fails.
      if (Devsim_Control(socket_, "ping", &answer) == 0) break;
      usleep(10000);
    }
    ASSERT_EQ(answer, "ok") << "devsim did not come up";
    // The socket and GPIO root are set only after devsim answers, and the buses are reopened after
    // that so they open against this instance; this also matters after Kill and Start.
    BoardSim_SetSocketPath(socket_.c_str());
    gpio_set_sysfs_root(gpio_.c_str());
    ReopenBuses();
  }

  // Power cut of the board: devsim dies at once, the flash directory stays.
  void Kill() {
    // Resetting pid_ lets Kill be called again, or from Cleanup, without signalling a reaped pid;
    // waitpid leaves no zombie behind.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  void Cleanup() {
    Kill();
    BoardSim_SetSocketPath(nullptr);
    gpio_set_sysfs_root(nullptr);
    ErrCode_SetDir(nullptr);
    // Buses are closed after the paths are reset, and before the directory holding the socket is
    // removed.
    for (int bus = 0; bus < I2C_BUS_COUNT; ++bus) I2C_Close(bus);
    // dir_ is empty when Prepare failed before mkdtemp succeeded, and then there is nothing to
    // remove.
    if (!dir_.empty()) {
      std::string cmd = "rm -rf " + dir_;  // fixed temp path made by mkdtemp
      int rc = system(cmd.c_str());
      (void)rc;
    }
  }

  static void ReopenBuses() {
    for (int bus = 0; bus < I2C_BUS_COUNT; ++bus) I2C_Close(bus);
    I2C_Init();
  }

  std::string Ctl(const std::string &command) {
    std::string answer;
    // A failed control call is reported with the command text, and whatever answer was received is
    // still returned.
    EXPECT_EQ(Devsim_Control(socket_, command, &answer), 0) << command;
    return answer;
  }

  std::vector<std::string> Log() {
    std::string text;
    EXPECT_EQ(Devsim_ReadLog(socket_, &text), 0);
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final line without a newline is kept, and a trailing newline adds no empty entry.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Log lines containing every given fragment.
  std::vector<std::string> LogWith(const std::vector<std::string> &fragments) {
    std::vector<std::string> out;
    for (const std::string &line : Log()) {
      bool all = true;
      // An empty fragment list matches every line.
      for (const std::string &f : fragments) all = all && line.find(f) != std::string::npos;
      if (all) out.push_back(line);
    }
    return out;
  }

  // The raw file text is returned without trimming, so comparisons must match exactly what the
  // writer left, newline or not.
  std::string GpioFile(int line, const char *name) const {
    return ReadFile(gpio_ + "/gpio" + std::to_string(line) + "/" + name);
  }

  static void WriteFile(const std::string &path, const std::string &text) {
    // The temporary stream is flushed and closed at the end of the statement, so a following read
    // sees the new text.
    std::ofstream(path, std::ios::trunc) << text;
  }
  static std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    // A missing file yields an empty string.
    ss << in.rdbuf();
    return ss.str();
  }

  const std::string &dir() const { return dir_; }
  const std::string &gpio() const { return gpio_; }
  const std::string &socket() const { return socket_; }

 private:
  std::string dir_, gpio_, flash_, socket_;
  pid_t pid_ = -1;
};

// Fixture: a fresh devsim per test, sleeps shortened.
class DevsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unary plus turns the captureless lambda into a plain function pointer, so board sleeps
    // become no-ops during tests.
    Board_SetSleep(+[](uint32_t) {});
    dev_.Prepare();
    dev_.Start();
  }
  void TearDown() override {
    dev_.Cleanup();
    // Restored only after Cleanup, so any board code that runs during cleanup still skips its
    // sleeps.
    Board_SetSleep(nullptr);
  }
  DevsimChild dev_;
};
