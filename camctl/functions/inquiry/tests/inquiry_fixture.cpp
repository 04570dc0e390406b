/*
 * Builds the per-test environment described in the fixture header, along with the helpers that
 * drive the service. SetUp creates or clears the control queue, attaches and zeroes the shared
 * stores, erases the EEPROM mirror, and points the settings root and error-code directory at a new
 * temporary tree. TearDown resets those globals and deletes the tree. Inquiry builds a command
 * record. Ask passes it to InquiryStatus and waits on the queue for a reply of the given type.
 * QueueEmpty then confirms that nothing else was sent.
 */
#include "inquiry_fixture.h"

#include <stdlib.h>
#include <string.h>
#include <sys/msg.h>
#include <sys/stat.h>

#include <filesystem>

#include "board/eeprom.h"
#include "board/errcode.h"
#include "camctl_locks.h"
#include "inquiry.h"
#include "runtime/msgq.h"
#include "runtime/shm.h"
#include "settings/last_mem_store.h"

void InquiryTest::SetUp() {
  ASSERT_EQ(OrvaneMsgCreate(MSGKEY_CONTROL), 1);
  // The queue outlives a single test, so messages an earlier test left behind are removed before
  // this one asks anything.
  OrvaneMsgClear(MSGKEY_CONTROL);
  ASSERT_EQ(SysInfo_Attach(), 1);
  si_ = SysInfo();
  memset(si_, 0, sizeof *si_);
  ASSERT_EQ(LastMem_AttachSegments(), 1);
  lm_ = pOrvane_LastMemroy;
  iq_ = pOrvane_IQ_LastMemory;
  memset(lm_, 0, sizeof *lm_);
  memset(iq_, 0, sizeof *iq_);
  ASSERT_EQ(OSMutexCreate(&Last_mem_mutex), 1);
  memset(gEEpromMirror, 0xFF, sizeof gEEpromMirror);  // an erased EEPROM
  Inquiry_SetPeers(nullptr);

  // mkdtemp replaces the X's with a unique suffix, so each test gets its own settings root and
  // error directory.
  char tmpl[] = "/tmp/inquiry_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  ASSERT_EQ(mkdir((root_ + "/setting_A").c_str(), 0755), 0);
  Inquiry_SetRootForTest(root_.c_str());
  err_dir_ = root_ + "/ErrCode";
  // The directory must be set before ErrCodeFile_init so the error-code files are created under
  // the test root.
  ErrCode_SetDir(err_dir_.c_str());
  ErrCodeFile_init();
}

void InquiryTest::TearDown() {
  Inquiry_SetPeers(nullptr);
  Inquiry_SetRootForTest(nullptr);
  ErrCode_SetDir(nullptr);
  std::error_code ec;
  // The error_code overload means a failed removal is ignored instead of throwing during TearDown.
  std::filesystem::remove_all(root_, ec);
}

FuncCmdMsg InquiryTest::Inquiry(uint16_t number, uint8_t source, const Bytes &params) {
  FuncCmdMsg rec;
  memset(&rec, 0, sizeof rec);
  rec.source = source;
  rec.kind = KIND_INQUIRY;
  rec.func_id = number;
  // Parameters longer than the record's param field are cut to its size. An empty list leaves
  // every parameter byte zero.
  if (!params.empty()) memcpy(rec.param, params.data(), std::min(params.size(), sizeof rec.param));
  return rec;
}

bool InquiryTest::Ask(const FuncCmdMsg &inquiry, long type, FuncAckMsg *reply) {
  // InquiryStatus takes a non-const record, so it gets a copy and the caller can reuse its
  // inquiry.
  FuncCmdMsg copy = inquiry;
  InquiryStatus(&copy);
  // The reply is cleared first, so any field the received message does not fill reads as zero.
  memset(reply, 0, sizeof *reply);
  return OrvaneMsgGet_Timed(MSGKEY_CONTROL, type, reply, MSGSIZE_FUNC_ACK, kReplyWaitMs) == 1;
}

bool InquiryTest::QueueEmpty() {
  msqid_ds info;
  // msg_qnum counts messages of every type, so a leftover reply of any type makes this false.
  return msgctl(OrvaneMsgId(MSGKEY_CONTROL), IPC_STAT, &info) == 0 && info.msg_qnum == 0;
}

void InquiryTest::LmU16(uint32_t offset, uint16_t value) {
  lm()[offset] = static_cast<uint8_t>(value & 0xFF);
  lm()[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Copies the first n answer bytes so tests can compare them as a vector.
Bytes AnswerBytes(const FuncAckMsg &reply, size_t n) {
  return Bytes(reply.answer, reply.answer + n);
}
