// Factory defaults of the last memory and the image-quality last memory, stamping and
// checksums.
#include <string.h>

#include "settings/last_mem_store.h"

namespace {

// Every field not set below stays zero from the value-initialisation. The function is evaluated at
// compile time, so the record adds no start-up code.
constexpr LastMemRecord make_factory_default() {
  LastMemRecord r{};
  r.ae_mode = 0;
  r.spot_ae_mode = 3;
  r.spot_x = 3;
  r.spot_y = 2;
  r.expcomp_mode = 3;
  r.expcomp_level = 5;
  r.shutter_spriority = 6;
  r.iris_ipriority = 14;
  r.gain_manual = 0;
  r.shutter_manual = 6;
  r.iris_manual = 14;
  r.gain_limit = 15;
  r.iris_limit_max = 14;
  r.iris_limit_min = 7;
  r.reg14 = 17;
  r.reg15 = 5;
  r.wdr_mode = 0;
  r.wdr_level = 0;
  r.backlight = 3;
  r.flicker_cancel = 3;
  r.flickerless = 0;
  r.slow_shutter = 3;
  r.wb_mode = 4;
  r.wb_rgain = 64;
  r.wb_bgain = 64;
  r.wb_ggain = 64;
  r.picture_effect = 0;
  r.aperture = 7;
  r.nr2d_level = 1;
  r.nr3d_level = 2;
  r.pt_limit_enable = 0;
  r.pan_limit_right_deg = 170;
  r.pan_limit_left_deg = -170;
  r.tilt_limit_up_deg = 90;
  r.tilt_limit_down_deg = -30;
  r.pan_limit_right = 269340;
  r.pan_limit_left = -269340;
  r.tilt_limit_up = 133653;
  r.tilt_limit_down = -44800;
  r.af_sensitivity = 2;
  r.af_frame = 1;
  r.ptz_assist = 3;
  r.zoom_pos = 0;
  r.focus_pos = 65535;
  r.focus_mode = 2;
  r.curve_mode = 2;
  r.focus_near_limit = 65535;
  r.dzoom_mode = 3;
  r.pan_pos = 0;
  r.tilt_pos = 0;
  r.icr_mode = 3;
  r.auto_icr = 3;
  r.auto_icr_threshold = 25;
  r.zoom_speed = 5;
  r.pt_speed = 5;

  r.image_mode = 0;
  r.image_advanced = 3;
  r.iq_brightness = 7;
  r.iq_saturation = 7;
  r.iq_gamma = 3;
  r.iq_hue = 7;
  r.pan_flip = 3;
  r.tilt_flip = 3;
  r.pt_preset_speed = 5;
  r.pt_speed_comp = 0;
  r.ptz_motion_sync = 3;
  r.pict_mirror = 3;
  r.pict_flip = 3;
  r.pict_rotation = 3;
  r.dhcp_mode = 2;
  // The arrays are copied element by element in the loop below, because array members cannot be
  // assigned as a whole.
  const uint8_t ip[4] = {192, 168, 100, 100}, mask[4] = {255, 255, 255, 0},
                gw[4] = {192, 168, 100, 1}, dns1[4] = {8, 8, 8, 8}, dns2[4] = {8, 8, 4, 4},
                mcast[4] = {0xFF, 0xFF, 0x00, 0x01}, mcast_mask[4] = {0xFF, 0xFF, 0x00, 0x00};
  for (int i = 0; i < 4; ++i) {
    r.ip_addr[i] = ip[i];
    r.netmask[i] = mask[i];
    r.gateway[i] = gw[i];
    r.dns_primary[i] = dns1[i];
    r.dns_secondary[i] = dns2[i];
    r.multicast_ip[i] = mcast[i];
    r.multicast_mask[i] = mcast_mask[i];
  }
  r.dns_auto = 2;
  r.osd_prompt = 3;
  r.reg293 = 3;
  r.ir_receive = 2;
  r.tally_mode = 0;
  r.tally_lamp = 3;
  r.tally_cmd_mode = 2;
  r.reg298 = 3;
  r.audio_in_type = 2;
  r.audio_enable = 3;
  r.audio_reg301 = 1;
  r.audio_volume = 6;
  r.audio_reg303 = 2;
  r.audio_sample_rate = 0;
  r.audio_delay_enable = 3;
  r.audio_delay_time = 1;
  r.audio_mute = 3;
  r.osd_language = 0;
  r.initial_position = 0;
  r.pt_control_device = 1;
  r.motionless_preset = 3;
  r.serial_ctrl_type = 3;
  r.privacy_mode = 3;
  r.home_pan = 0;
  r.home_tilt = 0;
  r.pt_standby_mode = 2;
  r.pt_speed_steps = 24;
  r.reg327 = 0;
  r.video_format = 7;
  r.hdmi_format = 2;
  r.hdmi_reg330 = 1;
  r.protocol_type = 0;
  r.visca_id = 0;
  r.pelcod_id = 1;
  r.zoom_memory = 2;
  r.super_white = 3;
  r.reg336 = 0;
  r.register_setting = 0;
  r.reg338 = 2;
  r.reg339 = 0;
  r.reg341 = 0;
  r.ir_id = 1;

  // Streams.
  r.rtsp_mcast_main = 3;
  r.rtsp_main_on = 2;
  r.main_resolution = 4;
  r.main_frame_rate = 16;
  r.main_bitrate = 7000000;
  r.main_bitrate_mode = 0;
  r.main_gop = 30;
  r.main_encode_type = 2;
  r.rtsp_sub1_on = 2;
  r.sub1_resolution = 5;
  r.sub1_frame_rate = 17;
  r.sub1_bitrate = 3000000;
  r.sub1_bitrate_mode = 0;
  r.sub1_gop = 30;
  r.sub1_encode_type = 2;
  r.main_copy_on = 2;
  r.main_copy_resolution = 4;
  r.main_copy_frame_rate = 16;
  r.main_copy_bitrate = 7000000;
  r.main_copy_bitrate_mode = 0;
  r.main_copy_gop = 30;
  r.main_copy_encode_type = 2;
  r.sub1_copy_resolution = 5;
  r.sub1_copy_frame_rate = 17;
  r.sub1_copy_bitrate = 3000000;
  r.sub1_copy_bitrate_mode = 0;
  r.sub1_copy_gop = 15;
  r.sub1_copy_encode_type = 4;
  r.rtsp_port_main = 8557;
  r.rtsp_port_sub1 = 8556;
  r.mcast_port1_main = 6004;
  r.mcast_port1_sub1 = 6032;
  r.mcast_port2_main = 6006;
  r.mcast_port2_sub1 = 6034;
  r.rtsp_auth = 3;
  r.zq_joystick = 0;
  r.preset_af = 2;
  r.dzoom_limit = 1;
  r.af_smart_mode = 3;
  r.color_type = 1;
  r.services_start = 3;
  r.rtsp_pano_on = 2;
  r.pano_resolution = 5;
  r.pano_frame_rate = 17;
  r.pano_bitrate = 3000000;
  r.pano_bitrate_mode = 0;
  r.pano_gop = 15;
  r.pano_encode_type = 2;
  r.rtsp_port_pano = 8553;
  r.mcast_port1_pano = 6022;
  r.mcast_port2_pano = 6024;
  r.rtsp_mcast_sub1 = 3;
  r.rtsp_mcast_pano = 3;
  r.zoom_out_first = 3;
  r.preset1_zoom_out_first = 3;
  r.preset2_zoom_out_first = 3;
  return r;
}

constexpr IqLastMemRecord make_iq_default() {
  IqLastMemRecord r{};
  r.black_level_mode = 1;
  r.black_level = 0;
  r.ccm_mode = 1;
  r.ccm_rg = 99;
  r.ccm_rb = 99;
  r.ccm_gr = 99;
  r.ccm_gb = 99;
  r.ccm_br = 99;
  r.ccm_bg = 99;
  r.gamma_mode = 2;
  r.gamma_curve = 0;
  r.gamma_value = 10;
  r.gamma_reg12 = 0;
  return r;
}

}  // namespace

// The compile-time value that the three defaults below are built from.
constexpr LastMemRecord kLastMemFactoryDefaultValue = make_factory_default();
// Read-only factory copy. It keeps the compile-time values even after LastMemroy_Default is
// changed.
const LastMemRecord kLastMemFactoryDefault = kLastMemFactoryDefaultValue;
// Working default, changed only through LastMem_SetDefaultFocusPos. kLastMemFactoryDefault stays
// as built.
LastMemRecord LastMemroy_Default = kLastMemFactoryDefaultValue;
// constinit makes the record compile-time initialised, so code in other files never sees it before
// static initialisation.
constinit const IqLastMemRecord gIQ_LastMemroy_Default = make_iq_default();

void LastMem_SetDefaultFocusPos(uint16_t focus_pos) {
  LastMemroy_Default.focus_pos = focus_pos;
}

// The checksum is the low byte of the one's complement of the byte sum. Example: bytes 0x01 and
// 0x02 sum to 3, and ~3 & 0xFF gives 0xFC. A length of 0 gives 0xFF.
uint8_t u8Settings_Checksum(const void *data, uint32_t length) {
  const auto *p = static_cast<const uint8_t *>(data);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum += p[i];
  return static_cast<uint8_t>(~sum & 0xFF);
}

// Stamps the record in place before it is written. The byte is cleared, then the two marker bytes
// are set, then the checksum is placed, in each of two blocks.
void LastMem_Stamp(LastMemRecord *record) {
  auto *b = reinterpret_cast<uint8_t *>(record);
  memset(b + 83, 0, 253 - 83);
  b[253] = 'V';
  b[254] = 0;
  // This checksum covers bytes 0 to 254 and must be written before the second one, because the
  // second covers byte 255 as well.
  b[255] = u8Settings_Checksum(b, 255);
  memset(b + 473, 0, 765 - 473);
  b[765] = 0xDC;
  b[766] = 0x01;
  // Covers bytes 0 to 766, including the first checksum and the cleared range.
  b[767] = u8Settings_Checksum(b, 767);
}

// Same scheme as LastMem_Stamp with a single block: clear, marker bytes, then a checksum over
// bytes 0 to 126 stored at 127.
void IQLastMem_Stamp(IqLastMemRecord *record) {
  auto *b = reinterpret_cast<uint8_t *>(record);
  memset(b + 65, 0, 125 - 65);
  b[125] = 'D';
  b[126] = 0;
  b[127] = u8Settings_Checksum(b, 127);
}

// Both stored checksums are recomputed over their preceding bytes. Any change before byte 767
// fails at least one of them.
bool LastMem_ChecksumsOk(const LastMemRecord *record) {
  const auto *b = reinterpret_cast<const uint8_t *>(record);
  return b[255] == u8Settings_Checksum(b, 255) && b[767] == u8Settings_Checksum(b, 767);
}

// The record counts as valid when byte 127 equals the checksum of bytes 0 to 126. read_iq_path
// relies on this to tell a good file from a damaged one.
bool IQLastMem_ChecksumOk(const IqLastMemRecord *record) {
  const auto *b = reinterpret_cast<const uint8_t *>(record);
  return b[127] == u8Settings_Checksum(b, 127);
}
