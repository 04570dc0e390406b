// The start-up sequence of camctl, one function per step, in order. Steps whose code is not
// built yet log that they are skipped; the system still becomes ready without them.
#include "startup.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ai/ai_links.h"
#include "ai/ai_memory.h"
#include "ai/ai_process.h"
#include "ai/ai_zone_move.h"
#include "board/eeprom.h"
#include "board/errcode.h"
#include "board/gpio.h"
#include "board/i2c.h"
#include "camctl_locks.h"
#include "cm_link.h"
#include "dispatch.h"
#include "function_table.h"
#include "handler_contract.h"
#include "handlers.h"
#include "identity/identity.h"
#include "image/image.h"
#include "inquiry.h"
#include "inquiry/inquiry_service.h"
#include "isp_link.h"
#include "lens/lens.h"
#include "lock_matrix.h"
#include "maint/maint.h"
#include "net/encoder.h"
#include "net/net_record.h"
#include "net/net_startup.h"
#include "net/stream_ctl.h"
#include "power/power.h"
#include "preset/preset.h"
#include "process_watch.h"
#include "ptz/pt_handlers.h"
#include "ptz/pt_link.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "runtime/os.h"
#include "runtime/shm.h"
#include "runtime/system_info.h"
#include "settings/last_mem_store.h"
#include "sysinfo_access.h"
#include "system/polling.h"
#include "system/run_in.h"
#include "videochip/video_chip.h"

uint8_t SystemInitialProcessing = 1;
sem_t *g_ModeChangeSem = nullptr;
sem_t *g_UbiFsSem = nullptr;

const LockMatrix *g_startup_lock_matrix = nullptr;

namespace {

constexpr uint32_t kStartupCmdTimeoutMs = 5000;  // shell commands of the start-up
constexpr uint32_t kWebObjectTickMs = 1000;

// Offsets in the last-memory record used by the start-up.
constexpr uint32_t LASTMEM_SIZE = 768;
constexpr uint32_t LASTMEM_NETWORK_MODE = 270;  // 3 = user's static address
constexpr uint32_t LASTMEM_WEB_SERVICE = 415;   // 3 = start the web service
constexpr uint32_t LASTMEM_CAMERA_MODE = 451;
constexpr uint8_t CAMERA_MODE_DEFAULT = 8;
constexpr uint32_t LASTMEM_MARKER_ML = 385;  // "m!l!"
constexpr uint32_t LASTMEM_MARKER_I = 462;   // "i!"

constexpr const char *kSettingsVolume = "/setting_A";
constexpr const char *kSettingsDirs[] = {"/setting_A/Preset/", "/setting_A/ImageMode/"};

constexpr const char *kPowerModeFile = "/var/www/powerModeInq";
constexpr const char *kProductCode = "ZRQ552";

// kExit ends the process with status 0 (the failures the camera treats as a plain exit);
// kStop ends it with status 1 (a corrupt lock matrix).
enum class Step { kNext, kExit, kStop };

uint8_t *g_last_mem = nullptr;
uint8_t *g_ai_info_records[5] = {};

void step_log(int n, const char *what) {
  CAM_LOG("start-up step %d: %s", n, what);
}
void step_not_built(int n, const char *what) {
  CAM_LOG("start-up step %d: %s: not built yet, skipped", n, what);
}

uint8_t last_mem_get(uint32_t offset) {
  return g_last_mem != nullptr ? __atomic_load_n(&g_last_mem[offset], __ATOMIC_ACQUIRE) : 0;
}

// ---- 1..10: process, shared resources, tasks ---------------------------------------------------

#ifdef CAM_BOARD_SIM
// A PC or sandbox without the right to lower the score (CAP_SYS_RESOURCE) would make every
// attempt fail; the simulated camera checks first and goes on without the protection.
bool oom_protection_permitted() {
  int fd = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, "-1000", 5) == 5;
  close(fd);
  return ok;
}
#endif

Step step01_oom_score() {
  step_log(1, "out-of-memory score");
#ifdef CAM_BOARD_SIM
  if (!oom_protection_permitted()) {
    CAM_LOG("out-of-memory protection not permitted here; the simulated camera goes on");
    return Step::kNext;
  }
#endif
  char cmd[64];
  snprintf(cmd, sizeof cmd, "echo -1000 > /proc/%d/oom_score_adj", static_cast<int>(getpid()));
  if (SetSysCmd(cmd, kStartupCmdTimeoutMs) != 0) {
    CAM_ERROR("%s failed", cmd);
    return Step::kExit;
  }
  return Step::kNext;
}

Step step02_main_thread() {
  step_log(2, "main thread and signals");
  Orvane_SetMainThread();
  InitEnv();
  SystemInitialProcessing = 1;
  gu8BootStatus.store(1);
  return Step::kNext;
}

Step step03_named_semaphores() {
  step_log(3, "named semaphores");
  if (Posix_mutex_init(&g_ModeChangeSem, NSEM_MODE_CHANGE) != 0 ||
      Posix_mutex_init(&g_UbiFsSem, NSEM_UBIFS) != 0) {
    printf("IPC sempahotre create fail(%s,%d)\n", __FILE_NAME__, __LINE__);
    return Step::kExit;
  }
  return Step::kNext;
}

Step step04_sockets() {
  step_log(4, "lock counters and command sockets");
  Dispatch_InitSockets();
  return Step::kNext;
}

Step step05_lock_matrix() {
  step_log(5, "lock matrix check");
  const int rows_ok = g_startup_lock_matrix != nullptr ? VerifyLockRows(*g_startup_lock_matrix)
                                                       : VertifyTableStatus();
  if (rows_ok != 1) {
    CAM_ERROR("lock matrix rows do not match their numbers: start-up stops");
    return Step::kStop;
  }
  return Step::kNext;
}

void *attach_segment(uint32_t key, uint32_t size, const char *create_fail, const char *get_fail) {
  void *address = nullptr;
  if (IPC_Share_Memory_Create(key, size) != 1) printf("%s\n", create_fail);
  if (IPC_Share_Memory_Addr_Get(key, &address) != 1) {
    printf("%s\n", get_fail);
    return nullptr;
  }
  return address;
}

Step step06_shared_memory() {
  step_log(6, "shared memory");
  g_last_mem = static_cast<uint8_t *>(attach_segment(SHMKEY_LAST_MEMORY, LASTMEM_SIZE,
                                                     "Create share memory-last memory fail",
                                                     "Get share memory-last memory fail"));
  if (SysInfo_Attach() != 1) {
    printf("Create share memory-system fail\n");
    printf("Get share memory-system fail fail1\n");
  } else {
    // A fresh record: nothing of a previous run (system ready above all) survives a restart.
    memset(SysInfo(), 0, sizeof(SystemInfoRecord));
    // The lens mailbox starts idle: in these two bytes 0 is a request (a zoom or focus move that
    // the first frames to the module would carry), 255 is none.
    SysInfo()->zoom_req_speed = 255;
    SysInfo()->focus_req = 255;
  }
  // The settings code reaches the last memory and the image-quality record through its own
  // pointers to the same segments.
  if (LastMem_AttachSegments() != 1) printf("Get share memory-last memory fail\n");
  attach_segment(SHMKEY_AF_FV, 512, "Create share memory-system fail",
                 "Get share memory-system fail fail1");
  attach_segment(SHMKEY_IQ_LAST_MEMORY, 128, "Create share memory-IQ last memory fail",
                 "Get share memory-IQ last memory fail");
  uint8_t *ai_info = static_cast<uint8_t *>(attach_segment(
      SHMKEY_AI_INFO, 40, "Create share memory-AI info fail", "Get share memory-AI info fail"));
  for (int i = 0; i < 5; ++i) g_ai_info_records[i] = ai_info != nullptr ? ai_info + 8 * i : nullptr;
  if (s32AICfg_Init_AI_ShareMem() != 1) CAM_ERROR("AI segments and semaphores incomplete");
  return Step::kNext;
}

Step step07_queues() {
  step_log(7, "queues");
  const uint32_t keys[] = {MSGKEY_CONTROL, MSGKEY_CM_REPORT, MSGKEY_VISCA_REPLY,
                           MSGKEY_IR,      MSGKEY_PT,        MSGKEY_ISP,
                           MSGKEY_WEB,     MSGKEY_FREED,     MSGKEY_AI};
  for (uint32_t key : keys) {
    OrvaneMsgCreate(key);
    OrvaneMsgClear(key);
  }
  return Step::kNext;
}

Step step08_stream_link() {
  step_log(8, "stream-process link");
  stream_ipc_create();
  Stream_SetMenuSender(Encoder_OverlayMenuSend);
  return Step::kNext;
}

Step step09_locks() {
  step_log(9, "mutexes and event flags");
  if (CamctlCreateLocks() != 1) return Step::kExit;
  return Step::kNext;
}

void *web_object_creator(void *) {
  for (;;) OS_msleep(kWebObjectTickMs);
  return nullptr;
}

void save_error_log() {
  ErrorCode_Save();
  vUpdate_SystemInfo_ErrCode();
}

void add_error_code(uint8_t code) {
  ErrorCode_Add(code);
  vUpdate_SystemInfo_ErrCode();
}

Step step10_tasks() {
  step_log(10, "tasks");
  Dispatch_SetActiveTable(&kFunctionTableHandlers);
  InquiryPeers inquiry_peers{};
  inquiry_peers.initial_processing = &SystemInitialProcessing;
  inquiry_peers.wb_calibration = WB_Calibration_Inquiry;
  inquiry_peers.video_chip_read = VideoChip_ServiceRead;
  inquiry_peers.camera_module = CM_Inquiry;
  inquiry_peers.image_processor = Inquiry_ISPtoVisca;
  inquiry_peers.optical_zoom_get = FunTbl_Optical_Zoom_Get;
  inquiry_peers.freeze_state = &gFreeze_onoff;
  inquiry_peers.audio_mute = &g8ImageAdio_Mute;
  inquiry_peers.pan_tilt = Inquiry_PT;
  inquiry_peers.resolution_limit_get = [](uint8_t *limit) { FunTbl_ResolutionLimit_Get(limit); };
  inquiry_peers.model_name_get = FunTbl_ModelName_Get;
  inquiry_peers.camera_name_refresh = VISCA_Camera_ID_Read;
  Inquiry_SetPeers(&inquiry_peers);
  Dispatch_SetInquiryService(InquiryStatus);
  if (Dispatch_StartTasks() != 0) return Step::kExit;
  CmLinkHooks cm_hooks{};
  cm_hooks.cmmd_ctrl = FUNC_CMMD_Ctrl;
  CmLink_SetHooks(&cm_hooks);
  if (CmLink_StartTasks() != 0) return Step::kExit;
  PollingHooks polling = Polling_DefaultHooks();
  polling.factory_reset = FunTbl_FactoryReset;
  polling.ptz_assist_monitor = Monitor_PTZ_Assist;
  polling.privacy_monitor = PrivacyModeHandler;
  // The lens handlers refuse moves while AI tracking runs; the AI last memory tells.
  Lens_SetAiTrackingProbe(s32AICfg_Get_LstTrackingStatus);
  Polling_SetHooks(&polling);
  const RunInHandlers run_in = {CAM_ZoomSpeed_Direct, Absoluteposition, vFunTb_PowerOnOff,
                                vFunTb_PT_SPDTAB_SIZE};
  RunIn_SetHandlers(&run_in);
  // The settings code records its own failures in the error-code log and saves the log with
  // its monitor; the AI and tally hooks stay empty until those areas exist.
  LastMemPeerHooks settings_peers{};
  settings_peers.errlog_save = save_error_log;
  settings_peers.errlog_add = add_error_code;
  settings_peers.ai_monitor_save = vAICfg_Monitor_Save;
  // The picture rotation is told to ptz_motiond through the pan/tilt link.
  ImagePort image_port{};
  image_port.pt_command = SendPTCmd;
  Image_SetPort(&image_port);
  // Zone moves of the tracking go through the pan/tilt and zoom absolute moves.
  static const AiMoveTable ai_moves = {PT_ABS_NoWait, Zoom_ABS_NoWait};
  AiZone_SetMoveTable(&ai_moves);
  // Tracking switches show their prompt; tracking distance and panorama zoom go to the image
  // processor.
  static const AiHandlerLinks ai_links = {vOSD_DrawPromptMessage, SendISPCmdWithAck};
  AiHandlers_SetLinks(&ai_links);
  // The tracking presets read and store the preset files.
  Preset_InstallAiAccess();
  settings_peers.ai_user_define_save = u8AICfg_UserDefine_FromLive;
  settings_peers.ai_user_define_reset = vAICfg_UserDefine_AI_LastMem_Reset;
  settings_peers.tally_apply = Tally_Lamp_Set;
  LastMem_SetPeerHooks(&settings_peers);
  if (OrvaneTaskCreate(TASK_POLLING, Polling_Task) != 0 ||
      OrvaneTaskCreate(TASK_RUN_IN, Function_RunIn_Task) != 0) {
    return Step::kExit;
  }
  if (OrvaneTaskCreate(TASK_WEB_OBJ, web_object_creator) != 0) return Step::kExit;
  return Step::kNext;
}

// ---- 11..24: hardware, settings, peers
// -----------------------------------------------------------

Step step11_board_io() {
  step_log(11, "GPIO, reset pulses and error-code log");
  gpio_init();  // also makes the reset button "push_rst" readable for the polling task
  gpio_set_IR_MCU_HW_Reset();
  gpio_set_GS2972_HW_Reset();
  gpio_set_IT66121_HW_Reset();
  ErrCodeFile_init();
  I2C_Init();
  SPI_Init();
  SysInfoSet(SYSINFO_OFF(board_io_ready), 1);
  return Step::kNext;
}

Step step12_last_memory() {
  step_log(12, "last-memory markers and saved settings");
  if (g_last_mem != nullptr) {
    OSMutexLock(&Last_mem_mutex);
    g_last_mem[LASTMEM_CAMERA_MODE] = CAMERA_MODE_DEFAULT;
    memcpy(&g_last_mem[LASTMEM_MARKER_ML], "m!l!", 4);
    memcpy(&g_last_mem[LASTMEM_MARKER_I], "i!", 2);
    OSMutexUnlock(&Last_mem_mutex);
  }
  if (pOrvane_LastMemroy != nullptr) vLoad_LastMem();
  return Step::kNext;
}

Step step13_settings_dirs() {
  step_log(13, "settings directories");
  // Only on the mounted settings volume: a missing volume must not turn into folders of the
  // root file system.
  struct stat st;
  if (stat(kSettingsVolume, &st) != 0 || !S_ISDIR(st.st_mode)) {
    CAM_ERROR("%s is missing: settings directories not created", kSettingsVolume);
    return Step::kNext;
  }
  for (const char *dir : kSettingsDirs) {
    char cmd[96];
    snprintf(cmd, sizeof cmd, "mkdir -p %s", dir);
    if (SetSysCmd(cmd, kStartupCmdTimeoutMs) != 0) CAM_ERROR("%s failed", cmd);
  }
  Preset_RemoveImportLeftovers();
  return Step::kNext;
}

Step step14_initial_position() {
  step_log(14, "initial position");
  Power_InitialPositionAtStartup();
  return Step::kNext;
}

Step step15_identity() {
  step_log(15, "identity store, error-code log and image-quality memory");
  if (Orvane_EEPROM_SR_Init() != 1) CAM_ERROR("EEPROM identity store could not be read");
  VISCA_Camera_ID_Read();
  VISCA_Serial_Number_Read();
  PT_Current_Load();
  WB_Cali_Data_init();
  WB_Cali_Data2_init();
  ErrorCode_Load();
  vUpdate_SystemInfo_ErrCode();
  // The saved image-quality settings, so that the save monitor starts from them.
  if (pOrvane_IQ_LastMemory != nullptr) {
    OSMutexLock(&Last_mem_mutex);
    u8ReadIQLastMem(pOrvane_IQ_LastMemory);
    OSMutexUnlock(&Last_mem_mutex);
  }
  step_not_built(15, "applying the image-quality memory");
  // The AI settings, the tracking calibration, what the AI process reads, and the AI process.
  vAICfg_Load_AI_LastMem();
  if (g_pAI_TrackCali != nullptr) {
    AiLock lock(AI_LOCK_CALI);
    if (lock.ok()) AI_Cali_Data_init(g_pAI_TrackCali);
  }
  s32AICfg_SyncAI_Info();
  s32AICfg_SyncTrackSetting();
  enable_AI_process(1);
  return Step::kNext;
}

bool g_pt_process_started = false;

// The camera module first: its answer (or its silence) decides whether lens waits can end.
void step16_camera_module_wait() {
  step_log(16, "wait for the camera module");
  wait_CM_ready();
}

Step step16_peer_waits() {
  const uint64_t module_from_us = OS_GetTimeusc();
  step16_camera_module_wait();
  const uint64_t module_ms = (OS_GetTimeusc() - module_from_us) / 1000u;
  // The pan/tilt process is started here, before its readiness is waited for (a wait for a
  // process started only later could never succeed).
  step_log(16, "start the pan/tilt process");
  const uint64_t pt_from_us = OS_GetTimeusc();
  // A child of camctl, watched and started again when it ends.
  g_pt_process_started = ProcessWatch_Start("ptz_motiond") == 1;
  if (!g_pt_process_started) CAM_ERROR("ptz_motiond did not start");
  wait_PT_ready();
  const uint64_t pt_ms = (OS_GetTimeusc() - pt_from_us) / 1000u;
  // How long the start-up waited for its peers, for whoever compares start-up times.
  CAM_LOG("start-up: %llu ms waiting for peers (camera module %llu ms, pan/tilt process %llu ms)",
          static_cast<unsigned long long>(module_ms + pt_ms),
          static_cast<unsigned long long>(module_ms), static_cast<unsigned long long>(pt_ms));
  return Step::kNext;
}

Step step17_camera_init() {
  step_log(17, "camera initialisation and the saved settings");
  CmdSlot slot;
  memset(&slot, 0, sizeof slot);
  slot.cmd.source = SRC_INTERNAL;
  slot.cmd.kind = KIND_COMMAND;
  slot.cmd.ack_state = ACK_STATE_ACCEPT;
  // The lens initialisation runs once per boot, and only with a camera module that answers.
  if (SysInfoGet(SYSINFO_OFF(module_busy)) == 0) CAM_Initialize(&slot);
  // The saved settings, the pan/tilt limits and position included.
  Apply_LastMemory(&slot, 0);
  return Step::kNext;
}

Step step18_versions() {
  step_log(18, "version fields");
  SystemInfoRecord *sys = SysInfo();
  if (sys != nullptr) {
    memset(sys->product_code, 0, sizeof sys->product_code);
    memcpy(sys->product_code, kProductCode, strlen(kProductCode));
    // "KTB", then four bytes of the camera module's version answer (inquiry 124, below).
    memset(sys->cm_version, 0, sizeof sys->cm_version);
    memcpy(sys->cm_version, "KTB", 3);
    memcpy(sys->ir_version, "KTW", 3);
  }
  CmLink_ReadVersion();
  SystemInitialProcessing = 0;
  return Step::kNext;
}

constexpr uint32_t kNetworkStepPauseMs = 1000;

Step step19_host_name() {
  step_log(19, "host name and MAC address");
  vCreateHostName();
  MAC_Address_Init();
  OS_NotePrescribedWait(kNetworkStepPauseMs);
  OS_msleep(kNetworkStepPauseMs);
  return Step::kNext;
}

Step step20_network() {
  step_log(20, "network interface");
  Net_StartupAddress();
  return Step::kNext;
}

Step step21_dhcp_monitor() {
  step_log(21, "DHCP monitor");
  if (Net_StartDhcpMonitor() != 0) CAM_ERROR("DHCP monitor thread not started");
  OS_NotePrescribedWait(kNetworkStepPauseMs);
  OS_msleep(kNetworkStepPauseMs);
  return Step::kNext;
}

Step step22_web_service() {
  step_log(22, "web service");
  // A web service that does not start skips only itself: the pan/tilt process and the VISCA
  // server do not depend on it.
  if (last_mem_get(LASTMEM_WEB_SERVICE) == 3 &&
      SetSysCmd("services &\n", kStartupCmdTimeoutMs) != 0) {
    CAM_ERROR("web service did not start");
  }
  return Step::kNext;
}

Step step23_processes() {
  step_log(23, "VISCA server and stream monitor");
  if (Stream_StartMonitor() != 0) CAM_ERROR("stream monitor did not start");
  if (!g_pt_process_started) return Step::kNext;  // started in step 16
  if (ProcessWatch_Start("visca_netd") != 1) CAM_ERROR("visca_netd did not start");
  return Step::kNext;
}

Step step24_ai_monitor() {
  step_log(24, "AI monitor task");
  if (OrvaneTaskCreate(TASK_AI_MONITOR, AI_Monitor_Task) != 0) CAM_ERROR("AI monitor not started");
  return Step::kNext;
}

// ---- 25, 26: ready
// ---------------------------------------------------------------------------------

Step step25_ready() {
  step_log(25, "system ready");
  CAM_LOG("start-up: %llu ms of prescribed waits",
          static_cast<unsigned long long>(OS_PrescribedWaitMs() + Board_SleptMs()));
  if (g_last_mem != nullptr) {
    __atomic_store_n(&g_last_mem[LASTMEM_CAMERA_MODE], CAMERA_MODE_DEFAULT, __ATOMIC_RELEASE);
  }
  // A static address was applied in step 20: the streams start anew on it.
  if (last_mem_get(LASTMEM_NETWORK_MODE) == 3) Net_RequestStreamRestart();
  vAICfg_SetCameraState(1);
  // Commands that arrived during the start-up are dropped, not served late.
  FuncCmdMsg early;
  int dropped = 0;
  while (OrvaneMsgGet_NonBlocking(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, &early, sizeof early) == 1) {
    ++dropped;
  }
  if (dropped > 0) CAM_LOG("%d command records from before ready dropped", dropped);
  SysInfoSet(SYSINFO_OFF(power), 1);
  SysInfoSet(SYSINFO_OFF(system_ready), 1);
  SysInfoSet(SYSINFO_OFF(operating), 1);
  printf("\033[1;33mFunction_table system %u\n\033[1;37m", 1u);
  fflush(stdout);
  return Step::kNext;
}

Step step26_power_mode_file() {
  step_log(26, "power-mode marker file");
  int fd = open(kPowerModeFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0664);
  if (fd < 0) {
    CAM_ERROR("%s cannot be created", kPowerModeFile);
  } else {
    close(fd);
  }
  return Step::kNext;
}

using StepFn = Step (*)();
constexpr StepFn kStartupSteps[] = {
    step01_oom_score,     step02_main_thread,      step03_named_semaphores,
    step04_sockets,       step05_lock_matrix,      step06_shared_memory,
    step07_queues,        step08_stream_link,      step09_locks,
    step10_tasks,         step11_board_io,         step12_last_memory,
    step13_settings_dirs, step14_initial_position, step15_identity,
    step16_peer_waits,    step17_camera_init,      step18_versions,
    step19_host_name,     step20_network,          step21_dhcp_monitor,
    step22_web_service,   step23_processes,        step24_ai_monitor,
    step25_ready,         step26_power_mode_file,
};
static_assert(sizeof(kStartupSteps) / sizeof(kStartupSteps[0]) == 26);

// The last-memory and system segments stay attached until the process ends: the tasks are not
// stopped and keep using them, so unmapping them here would pull the memory from under a
// running task. The exit detaches them; the segments themselves live on for the other
// processes either way.
void shutdown() {
  OrvaneMsgClear(MSGKEY_CONTROL);
  OrvaneMsgClear(MSGKEY_CM_REPORT);
  OrvaneMsgClear(MSGKEY_VISCA_REPLY);
}

}  // namespace

int CamctlMain() {
  for (StepFn step : kStartupSteps) {
    Step next = step();
    if (next == Step::kExit) return 0;
    if (next == Step::kStop) return 1;
  }
  while (GetExitProecssFlg() != 1) Orvane_Msg_Get();
  CAM_LOG("exit requested");
  shutdown();
  return 0;
}
