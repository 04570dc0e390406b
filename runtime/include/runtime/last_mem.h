// The last memory (every user setting and the current pan, tilt, zoom and focus positions) and
// the image-quality last memory. Both are byte layouts shared by processes through shared memory
// (segments 0x00123456 and 0x20230614) and written as is into the settings files
// "LastMem.bin" and "IQ_LastMem.bin": little-endian, packed, every offset pinned below.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The 768 bytes are a 256-byte camera block (0..255) followed by a 512-byte system block
// (256..767). Each block closes with two marker bytes and a checksum byte. The static_assert on
// sizeof(LastMemRecord) below ties this constant to the struct, so adding a field without
// shrinking a reserved array fails to compile.
constexpr uint32_t LAST_MEM_SIZE = 768;
// The image-quality record follows the same scheme in 128 bytes: fields, a zeroed reserved run,
// two markers at 125 and 126, and a checksum at 127.
constexpr uint32_t IQ_LAST_MEM_SIZE = 128;

// On/off fields use 2 = on, 3 = off unless noted.
struct __attribute__((packed)) LastMemRecord {
  // ---- camera block, bytes 0..255 (also the body of a preset file) ----
  uint8_t ae_mode;              // 0
  uint8_t spot_ae_mode;         // 1
  uint8_t spot_x;               // 2
  uint8_t spot_y;               // 3
  uint8_t expcomp_mode;         // 4
  uint8_t expcomp_level;        // 5
  uint8_t shutter_spriority;    // 6
  uint8_t iris_ipriority;       // 7
  uint8_t gain_manual;          // 8
  uint8_t shutter_manual;       // 9
  uint8_t iris_manual;          // 10
  uint8_t gain_limit;           // 11
  uint8_t iris_limit_max;       // 12
  uint8_t iris_limit_min;       // 13
  uint8_t reg14;                // 14
  uint8_t reg15;                // 15
  uint8_t wdr_mode;             // 16
  uint8_t wdr_level;            // 17
  uint8_t backlight;            // 18
  uint8_t flicker_cancel;       // 19
  uint8_t flickerless;          // 20
  uint8_t slow_shutter;         // 21
  uint8_t wb_mode;              // 22
  uint8_t wb_rgain;             // 23
  uint8_t wb_bgain;             // 24
  uint8_t wb_ggain;             // 25
  uint8_t picture_effect;       // 26
  uint8_t aperture;             // 27
  uint8_t nr2d_level;           // 28
  uint8_t nr3d_level;           // 29
  // This flag uses 1 for active, not the record's usual 2 = on / 3 = off convention, so code
  // testing it against 2 would read it as inactive.
  uint8_t pt_limit_enable;      // 30 1 = active
  // The packed layout leaves these int16 degree limits at odd offsets 31, 33, 35 and 37, with no
  // padding between them. The LM_AT checks below pin those offsets.
  int16_t pan_limit_right_deg;  // 31
  int16_t pan_limit_left_deg;   // 33
  int16_t tilt_limit_up_deg;    // 35
  int16_t tilt_limit_down_deg;  // 37
  // Each step limit is 4 bytes: right at 39, left at 43, up at 47 and down at 51. They end at 54,
  // so af_sensitivity follows at 55.
  int32_t pan_limit_right;      // 39 motor steps
  int32_t pan_limit_left;       // 43
  int32_t tilt_limit_up;        // 47
  int32_t tilt_limit_down;      // 51
  uint8_t af_sensitivity;       // 55
  uint8_t af_frame;             // 56
  uint8_t ptz_assist;           // 57
  // The AI records carry zoom limited to 16384 (0x4000). cm_link.h also treats 0x4000 and above in
  // the received zoom as the digital range.
  uint16_t zoom_pos;            // 58 lens units
  uint16_t focus_pos;           // 60 lens units
  uint8_t focus_mode;           // 62 2 auto, 3 manual
  uint8_t curve_mode;           // 63
  uint16_t focus_near_limit;    // 64
  uint8_t reserved66;           // 66
  uint8_t dzoom_mode;           // 67
  // The AI records derive their units from these step counts by truncating toward zero: pan -1234
  // steps gives AI pan -123 (divided by 10), and tilt 1237 steps gives AI tilt 247 (divided by 5).
  int32_t pan_pos;              // 68 motor steps
  int32_t tilt_pos;             // 72
  uint8_t reserved76;           // 76
  uint8_t icr_mode;             // 77
  uint8_t auto_icr;             // 78
  uint16_t auto_icr_threshold;  // 79
  uint8_t zoom_speed;           // 81
  uint8_t pt_speed;             // 82
  // 83 + 170 = 253, so the camera block's markers land exactly at bytes 253 and 254.
  uint8_t reserved83[170];      // 83..252, zero on every save
  uint8_t marker253;            // 253 'V' on every save
  uint8_t marker254;            // 254 0 on every save
  // The byte sum of 0..254 is taken modulo 256 and inverted. Example: a sum whose low byte is 0x5A
  // stores 0xA5. Because this byte lies inside the camera block, a preset file made of bytes
  // 0..255 carries its own check.
  uint8_t checksum1;            // 255 inverted sum of bytes 0..254
  // ---- system block, bytes 256..767 ----
  uint8_t image_mode;              // 256
  uint8_t image_advanced;          // 257
  uint8_t iq_brightness;           // 258
  uint8_t iq_saturation;           // 259
  uint8_t iq_gamma;                // 260
  uint8_t iq_hue;                  // 261
  uint8_t pan_flip;                // 262
  uint8_t tilt_flip;               // 263
  uint8_t pt_preset_speed;         // 264
  uint8_t pt_speed_comp;           // 265
  uint8_t ptz_motion_sync;         // 266
  uint8_t pict_mirror;             // 267
  uint8_t pict_flip;               // 268
  uint8_t pict_rotation;           // 269
  uint8_t dhcp_mode;               // 270
  uint8_t ip_addr[4];              // 271 first octet first
  uint8_t netmask[4];              // 275
  uint8_t gateway[4];              // 279
  uint8_t dns_primary[4];          // 283
  uint8_t dns_secondary[4];        // 287
  uint8_t dns_auto;                // 291
  uint8_t osd_prompt;              // 292
  uint8_t reg293;                  // 293
  uint8_t ir_receive;              // 294 2 at every start
  uint8_t tally_mode;              // 295
  uint8_t tally_lamp;              // 296 3 at every start
  uint8_t tally_cmd_mode;          // 297
  uint8_t reg298;                  // 298
  uint8_t audio_in_type;           // 299
  uint8_t audio_enable;            // 300
  uint8_t audio_reg301;            // 301
  uint8_t audio_volume;            // 302
  uint8_t audio_reg303;            // 303
  uint8_t audio_sample_rate;       // 304
  uint8_t audio_delay_enable;      // 305
  // This field is 4 bytes wide at 306..309, which puts audio_mute at 310.
  uint32_t audio_delay_time;       // 306
  uint8_t audio_mute;              // 310
  uint8_t osd_language;            // 311
  uint8_t initial_position;        // 312
  uint8_t pt_control_device;       // 313
  uint8_t motionless_preset;       // 314
  uint8_t serial_ctrl_type;        // 315
  uint8_t privacy_mode;            // 316
  int32_t home_pan;                // 317
  int32_t home_tilt;               // 321
  uint8_t pt_standby_mode;         // 325
  uint8_t pt_speed_steps;          // 326 24 or 100
  uint8_t reg327;                  // 327
  uint8_t video_format;            // 328
  uint8_t hdmi_format;             // 329
  uint8_t hdmi_reg330;             // 330
  uint8_t protocol_type;           // 331
  uint8_t visca_id;                // 332
  uint8_t pelcod_id;               // 333
  uint8_t zoom_memory;             // 334
  uint8_t super_white;             // 335
  uint8_t reg336;                  // 336
  uint8_t register_setting;        // 337
  uint8_t reg338;                  // 338
  uint16_t reg339;                 // 339
  uint16_t reg341;                 // 341
  uint8_t ir_id;                   // 343
  uint8_t rtsp_mcast_main;         // 344
  uint8_t rtsp_main_on;            // 345
  uint8_t main_resolution;         // 346
  uint8_t main_frame_rate;         // 347
  // The bitrate is 4 bytes wide at 348..351, so the mode byte sits at 352. The sub1 (358), main
  // copy (368), sub1 copy (377) and pano (455) bitrates follow the same pattern.
  uint32_t main_bitrate;           // 348
  uint8_t main_bitrate_mode;       // 352
  uint8_t main_gop;                // 353
  uint8_t main_encode_type;        // 354
  uint8_t rtsp_sub1_on;            // 355
  uint8_t sub1_resolution;         // 356
  uint8_t sub1_frame_rate;         // 357
  uint32_t sub1_bitrate;           // 358
  uint8_t sub1_bitrate_mode;       // 362
  uint8_t sub1_gop;                // 363
  uint8_t sub1_encode_type;        // 364
  uint8_t main_copy_on;            // 365 second copy of the main stream's parameters
  uint8_t main_copy_resolution;    // 366
  uint8_t main_copy_frame_rate;    // 367
  uint32_t main_copy_bitrate;      // 368
  uint8_t main_copy_bitrate_mode;  // 372
  uint8_t main_copy_gop;           // 373
  uint8_t main_copy_encode_type;   // 374
  // The second-stream copy has no on byte of its own. Its run therefore spans 9 bytes (375..383),
  // while the main copy with main_copy_on spans 10 (365..374).
  uint8_t sub1_copy_resolution;    // 375 second copy of the second stream's parameters
  uint8_t sub1_copy_frame_rate;    // 376
  uint32_t sub1_copy_bitrate;      // 377
  uint8_t sub1_copy_bitrate_mode;  // 381
  uint8_t sub1_copy_gop;           // 382
  uint8_t sub1_copy_encode_type;   // 383
  uint8_t reg384;                  // 384
  // Six uint16 ports run back to back from 385 to 396, ending just before rtsp_auth at 397.
  uint16_t rtsp_port_main;         // 385
  uint16_t rtsp_port_sub1;         // 387
  uint16_t mcast_port1_main;       // 389
  uint16_t mcast_port1_sub1;       // 391
  uint16_t mcast_port2_main;       // 393
  uint16_t mcast_port2_sub1;       // 395
  uint8_t rtsp_auth;               // 397
  uint8_t zq_joystick;             // 398 0 or 1
  uint16_t inq399;                 // 399 reported by the status inquiry only
  uint16_t inq401;                 // 401 reported by the status inquiry only
  uint8_t preset_af;               // 403
  uint8_t dzoom_limit;             // 404
  uint8_t af_smart_mode;           // 405
  uint8_t multicast_ip[4];         // 406
  uint8_t multicast_mask[4];       // 410
  uint8_t color_type;              // 414
  uint8_t services_start;          // 415
  uint8_t mac_addr[6];             // 416
  // These are fixed-size character runs: serial_number covers 422..430 and camera_id covers
  // 431..442. Copy them by size, since the layout reserves no separate terminator byte.
  char serial_number[9];           // 422
  char camera_id[12];              // 431
  uint8_t camera_id_ext[4];        // 443
  uint8_t stream3[4];              // 447..450 third stream
  uint8_t camera_mode;             // 451
  uint8_t rtsp_pano_on;            // 452
  uint8_t pano_resolution;         // 453
  uint8_t pano_frame_rate;         // 454
  uint32_t pano_bitrate;           // 455
  uint8_t pano_bitrate_mode;       // 459
  uint8_t pano_gop;                // 460
  uint8_t pano_encode_type;        // 461
  uint16_t rtsp_port_pano;         // 462
  uint16_t mcast_port1_pano;       // 464
  uint16_t mcast_port2_pano;       // 466
  uint8_t rtsp_mcast_sub1;         // 468
  uint8_t rtsp_mcast_pano;         // 469
  uint8_t zoom_out_first;          // 470
  uint8_t preset1_zoom_out_first;  // 471
  uint8_t preset2_zoom_out_first;  // 472
  // 473 + 292 = 765, so the system block's markers land at 765 and 766.
  uint8_t reserved473[292];        // 473..764, zero on every save
  uint8_t marker765;               // 765 0xDC on every save
  uint8_t marker766;               // 766 0x01 on every save
  // This sum covers bytes 0..766, which include checksum1 at 255. checksum1 must therefore be
  // final before checksum2 is computed, or checksum2 will not match the saved bytes.
  uint8_t checksum2;               // 767 inverted sum of bytes 0..766
};

// The macro stringizes the field name as the assertion message, so a layout change reports which
// field moved.
#define LM_AT(field, off) static_assert(offsetof(LastMemRecord, field) == (off), #field)
static_assert(sizeof(LastMemRecord) == LAST_MEM_SIZE);
// ae_mode is not checked; as the first member of the struct it is necessarily at offset 0.
LM_AT(spot_ae_mode, 1);
LM_AT(spot_x, 2);
LM_AT(spot_y, 3);
LM_AT(expcomp_mode, 4);
LM_AT(expcomp_level, 5);
LM_AT(shutter_spriority, 6);
LM_AT(iris_ipriority, 7);
LM_AT(gain_manual, 8);
LM_AT(shutter_manual, 9);
LM_AT(iris_manual, 10);
LM_AT(gain_limit, 11);
LM_AT(iris_limit_max, 12);
LM_AT(iris_limit_min, 13);
LM_AT(reg14, 14);
LM_AT(reg15, 15);
LM_AT(wdr_mode, 16);
LM_AT(wdr_level, 17);
LM_AT(backlight, 18);
LM_AT(flicker_cancel, 19);
LM_AT(flickerless, 20);
LM_AT(slow_shutter, 21);
LM_AT(wb_mode, 22);
LM_AT(wb_rgain, 23);
LM_AT(wb_bgain, 24);
LM_AT(wb_ggain, 25);
LM_AT(picture_effect, 26);
LM_AT(aperture, 27);
LM_AT(nr2d_level, 28);
LM_AT(nr3d_level, 29);
LM_AT(pt_limit_enable, 30);
LM_AT(pan_limit_right_deg, 31);
LM_AT(pan_limit_left_deg, 33);
LM_AT(tilt_limit_up_deg, 35);
LM_AT(tilt_limit_down_deg, 37);
LM_AT(pan_limit_right, 39);
LM_AT(pan_limit_left, 43);
LM_AT(tilt_limit_up, 47);
LM_AT(tilt_limit_down, 51);
LM_AT(af_sensitivity, 55);
LM_AT(af_frame, 56);
LM_AT(ptz_assist, 57);
LM_AT(zoom_pos, 58);
LM_AT(focus_pos, 60);
LM_AT(focus_mode, 62);
LM_AT(curve_mode, 63);
LM_AT(focus_near_limit, 64);
LM_AT(reserved66, 66);
LM_AT(dzoom_mode, 67);
LM_AT(pan_pos, 68);
LM_AT(tilt_pos, 72);
LM_AT(reserved76, 76);
LM_AT(icr_mode, 77);
LM_AT(auto_icr, 78);
LM_AT(auto_icr_threshold, 79);
LM_AT(zoom_speed, 81);
LM_AT(pt_speed, 82);
LM_AT(reserved83, 83);
LM_AT(marker253, 253);
LM_AT(marker254, 254);
LM_AT(checksum1, 255);
LM_AT(image_mode, 256);
LM_AT(image_advanced, 257);
LM_AT(iq_brightness, 258);
LM_AT(iq_saturation, 259);
LM_AT(iq_gamma, 260);
LM_AT(iq_hue, 261);
LM_AT(pan_flip, 262);
LM_AT(tilt_flip, 263);
LM_AT(pt_preset_speed, 264);
LM_AT(pt_speed_comp, 265);
LM_AT(ptz_motion_sync, 266);
LM_AT(pict_mirror, 267);
LM_AT(pict_flip, 268);
LM_AT(pict_rotation, 269);
LM_AT(dhcp_mode, 270);
LM_AT(ip_addr, 271);
LM_AT(netmask, 275);
LM_AT(gateway, 279);
LM_AT(dns_primary, 283);
LM_AT(dns_secondary, 287);
LM_AT(dns_auto, 291);
LM_AT(osd_prompt, 292);
LM_AT(reg293, 293);
LM_AT(ir_receive, 294);
LM_AT(tally_mode, 295);
LM_AT(tally_lamp, 296);
LM_AT(tally_cmd_mode, 297);
LM_AT(reg298, 298);
LM_AT(audio_in_type, 299);
LM_AT(audio_enable, 300);
LM_AT(audio_reg301, 301);
LM_AT(audio_volume, 302);
LM_AT(audio_reg303, 303);
LM_AT(audio_sample_rate, 304);
LM_AT(audio_delay_enable, 305);
LM_AT(audio_delay_time, 306);
LM_AT(audio_mute, 310);
LM_AT(osd_language, 311);
LM_AT(initial_position, 312);
LM_AT(pt_control_device, 313);
LM_AT(motionless_preset, 314);
LM_AT(serial_ctrl_type, 315);
LM_AT(privacy_mode, 316);
LM_AT(home_pan, 317);
LM_AT(home_tilt, 321);
LM_AT(pt_standby_mode, 325);
LM_AT(pt_speed_steps, 326);
LM_AT(reg327, 327);
LM_AT(video_format, 328);
LM_AT(hdmi_format, 329);
LM_AT(hdmi_reg330, 330);
LM_AT(protocol_type, 331);
LM_AT(visca_id, 332);
LM_AT(pelcod_id, 333);
LM_AT(zoom_memory, 334);
LM_AT(super_white, 335);
LM_AT(reg336, 336);
LM_AT(register_setting, 337);
LM_AT(reg338, 338);
LM_AT(reg339, 339);
LM_AT(reg341, 341);
LM_AT(ir_id, 343);
LM_AT(rtsp_mcast_main, 344);
LM_AT(rtsp_main_on, 345);
LM_AT(main_resolution, 346);
LM_AT(main_frame_rate, 347);
LM_AT(main_bitrate, 348);
LM_AT(main_bitrate_mode, 352);
LM_AT(main_gop, 353);
LM_AT(main_encode_type, 354);
LM_AT(rtsp_sub1_on, 355);
LM_AT(sub1_resolution, 356);
LM_AT(sub1_frame_rate, 357);
LM_AT(sub1_bitrate, 358);
LM_AT(sub1_bitrate_mode, 362);
LM_AT(sub1_gop, 363);
LM_AT(sub1_encode_type, 364);
LM_AT(main_copy_on, 365);
LM_AT(main_copy_resolution, 366);
LM_AT(main_copy_frame_rate, 367);
LM_AT(main_copy_bitrate, 368);
LM_AT(main_copy_bitrate_mode, 372);
LM_AT(main_copy_gop, 373);
LM_AT(main_copy_encode_type, 374);
LM_AT(sub1_copy_resolution, 375);
LM_AT(sub1_copy_frame_rate, 376);
LM_AT(sub1_copy_bitrate, 377);
LM_AT(sub1_copy_bitrate_mode, 381);
LM_AT(sub1_copy_gop, 382);
LM_AT(sub1_copy_encode_type, 383);
LM_AT(reg384, 384);
LM_AT(rtsp_port_main, 385);
LM_AT(rtsp_port_sub1, 387);
LM_AT(mcast_port1_main, 389);
LM_AT(mcast_port1_sub1, 391);
LM_AT(mcast_port2_main, 393);
LM_AT(mcast_port2_sub1, 395);
LM_AT(rtsp_auth, 397);
LM_AT(zq_joystick, 398);
LM_AT(inq399, 399);
LM_AT(inq401, 401);
LM_AT(preset_af, 403);
LM_AT(dzoom_limit, 404);
LM_AT(af_smart_mode, 405);
LM_AT(multicast_ip, 406);
LM_AT(multicast_mask, 410);
LM_AT(color_type, 414);
LM_AT(services_start, 415);
LM_AT(mac_addr, 416);
LM_AT(serial_number, 422);
LM_AT(camera_id, 431);
LM_AT(camera_id_ext, 443);
LM_AT(stream3, 447);
LM_AT(camera_mode, 451);
LM_AT(rtsp_pano_on, 452);
LM_AT(pano_resolution, 453);
LM_AT(pano_frame_rate, 454);
LM_AT(pano_bitrate, 455);
LM_AT(pano_bitrate_mode, 459);
LM_AT(pano_gop, 460);
LM_AT(pano_encode_type, 461);
LM_AT(rtsp_port_pano, 462);
LM_AT(mcast_port1_pano, 464);
LM_AT(mcast_port2_pano, 466);
LM_AT(rtsp_mcast_sub1, 468);
LM_AT(rtsp_mcast_pano, 469);
LM_AT(zoom_out_first, 470);
LM_AT(preset1_zoom_out_first, 471);
LM_AT(preset2_zoom_out_first, 472);
LM_AT(reserved473, 473);
LM_AT(marker765, 765);
LM_AT(marker766, 766);
LM_AT(checksum2, 767);
#undef LM_AT

// Bytes 0..255 of the last memory are the body of a preset file.
constexpr uint32_t LAST_MEM_CAMERA_BLOCK_SIZE = 256;

// Each field is pinned by an IQ_AT check below. The markers and checksum follow the same rules as
// the last memory, scaled to 128 bytes.
struct __attribute__((packed)) IqLastMemRecord {
  uint8_t black_level_mode;     // 0
  uint8_t black_level;          // 1
  uint8_t ccm_mode;             // 2
  uint8_t ccm_rg;               // 3
  uint8_t ccm_rb;               // 4
  uint8_t ccm_gr;               // 5
  uint8_t ccm_gb;               // 6
  uint8_t ccm_br;               // 7
  uint8_t ccm_bg;               // 8
  uint8_t gamma_mode;           // 9
  uint8_t gamma_curve;          // 10
  uint8_t gamma_value;          // 11
  uint8_t gamma_reg12;          // 12
  // Point k (1..10) takes 4 bytes as two uint16 values. Example: point 3 sits at 21 and 23, and
  // point 10 at 49 and 51. The array ends at 52, so me_gain starts at 53.
  uint16_t gamma_point[10][2];  // 13 point k: bytes 13+4(k-1) and 15+4(k-1)
  // The four manual exposure sets are stored as parallel arrays, not as per-set groups. Set n's
  // gain is at 52 + n, its shutter at 56 + n and its iris at 60 + n; for example, set 2 is at 54,
  // 58 and 62.
  uint8_t me_gain[4];           // 53 manual exposure sets 1..4
  uint8_t me_shutter[4];        // 57
  uint8_t me_iris[4];           // 61
  // 65 + 60 = 125, which places the markers at 125 and 126 and the checksum at the final byte.
  uint8_t reserved65[60];       // 65..124, zero on every save
  uint8_t marker125;            // 125 'D' on every save
  uint8_t marker126;            // 126 0 on every save
  // The byte sum of 0..126 is taken modulo 256 and inverted, as in the last memory. Any change to
  // the fields or markers requires recomputing this byte.
  uint8_t checksum;             // 127 inverted sum of bytes 0..126
};

// This works like LM_AT: the stringized field name becomes the failure message of each offset
// check.
#define IQ_AT(field, off) static_assert(offsetof(IqLastMemRecord, field) == (off), #field)
static_assert(sizeof(IqLastMemRecord) == IQ_LAST_MEM_SIZE);
// black_level_mode is not checked; as the first member of the struct it is necessarily at offset
// 0.
IQ_AT(black_level, 1);
IQ_AT(ccm_mode, 2);
IQ_AT(ccm_rg, 3);
IQ_AT(ccm_rb, 4);
IQ_AT(ccm_gr, 5);
IQ_AT(ccm_gb, 6);
IQ_AT(ccm_br, 7);
IQ_AT(ccm_bg, 8);
IQ_AT(gamma_mode, 9);
IQ_AT(gamma_curve, 10);
IQ_AT(gamma_value, 11);
IQ_AT(gamma_reg12, 12);
IQ_AT(gamma_point, 13);
IQ_AT(me_gain, 53);
IQ_AT(me_shutter, 57);
IQ_AT(me_iris, 61);
IQ_AT(reserved65, 65);
IQ_AT(marker125, 125);
IQ_AT(marker126, 126);
IQ_AT(checksum, 127);
#undef IQ_AT
