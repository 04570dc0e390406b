// The inquiry table: how each inquiry number 0..298 is answered. Constant data, transcribed once;
// the special answers are built in inquiry_special.cpp, the rest by the kind and its argument.
#pragma once

#include <stdint.h>

#include <array>

#include "inquiry/inquiry_service.h"

enum class InqKind : uint8_t {
  kNone = 0,        // not in the table: 16 zero bytes
  kLmByte,          // one LastMemRecord byte (arg) at byte 9
  kLmNibbles,       // one LastMemRecord byte (arg) as nibbles at 9..10
  kLmFour,          // four LastMemRecord bytes from arg, in order, at 9..12
  kCameraModule,    // forwarded to the camera module with module inquiry code arg
  kImageProcessor,  // forwarded to the image processor, which answers the whole reply
  kPanTilt,         // forwarded to the pan/tilt process, which answers the whole reply
  kEcho,            // the parameters, as pre-filled
  kZero,            // 16 zero bytes
  kSpecial,         // an answer of its own (inquiry_special.cpp)
};

struct InqRule {
  uint16_t first;
  uint16_t last;  // inclusive
  InqKind kind;
  uint16_t arg;
};

#define INQ_ONE(n, kind, arg) \
  { n, n, InqKind::kind, arg }
#define INQ_RANGE(a, b, kind) \
  { a, b, InqKind::kind, 0 }

inline constexpr InqRule kInquiryRules[] = {
    // One LastMemRecord byte at byte 9.
    INQ_ONE(9, kLmByte, 334),
    INQ_ONE(11, kLmByte, 81),
    INQ_ONE(17, kLmByte, 22),
    INQ_ONE(20, kLmByte, 21),
    INQ_ONE(25, kLmByte, 19),
    INQ_ONE(35, kLmByte, 11),
    INQ_ONE(36, kLmByte, 4),
    INQ_ONE(37, kLmByte, 1),
    INQ_ONE(41, kLmByte, 18),
    INQ_ONE(42, kLmByte, 16),
    INQ_ONE(43, kLmByte, 17),
    INQ_ONE(44, kLmByte, 17),
    INQ_ONE(46, kLmByte, 28),
    INQ_ONE(47, kLmByte, 29),
    INQ_ONE(49, kLmByte, 338),
    INQ_ONE(50, kLmByte, 260),
    INQ_ONE(52, kLmByte, 267),
    INQ_ONE(53, kLmByte, 268),
    INQ_ONE(54, kLmByte, 268),
    INQ_ONE(55, kLmByte, 269),
    INQ_ONE(56, kLmByte, 26),
    INQ_ONE(60, kLmByte, 261),
    INQ_ONE(61, kLmByte, 294),
    INQ_ONE(73, kLmByte, 256),
    INQ_ONE(97, kLmByte, 300),
    INQ_ONE(98, kLmByte, 300),
    INQ_ONE(99, kLmByte, 301),
    INQ_ONE(100, kLmByte, 299),
    INQ_ONE(101, kLmByte, 299),
    INQ_ONE(102, kLmByte, 303),
    INQ_ONE(103, kLmByte, 304),
    INQ_ONE(104, kLmByte, 304),
    INQ_ONE(105, kLmByte, 305),
    INQ_ONE(107, kLmByte, 302),
    INQ_ONE(108, kLmByte, 302),
    INQ_ONE(114, kLmByte, 328),
    INQ_ONE(115, kLmByte, 328),
    INQ_ONE(116, kLmByte, 329),
    INQ_ONE(117, kLmByte, 329),
    INQ_ONE(118, kLmByte, 330),
    INQ_ONE(119, kLmByte, 330),
    INQ_ONE(182, kLmByte, 295),
    INQ_ONE(183, kLmByte, 296),
    INQ_ONE(184, kLmByte, 297),
    INQ_ONE(186, kLmByte, 451),
    INQ_ONE(187, kLmByte, 451),
    INQ_ONE(191, kLmByte, 292),
    INQ_ONE(194, kLmByte, 265),
    INQ_ONE(195, kLmByte, 262),
    INQ_ONE(196, kLmByte, 263),
    INQ_ONE(199, kLmByte, 270),
    INQ_ONE(205, kLmByte, 344),
    INQ_ONE(206, kLmByte, 468),
    INQ_ONE(212, kLmByte, 384),
    INQ_ONE(234, kLmByte, 310),
    INQ_ONE(235, kLmByte, 291),
    INQ_ONE(237, kLmByte, 398),
    INQ_ONE(238, kLmByte, 403),
    INQ_ONE(240, kLmByte, 266),
    INQ_ONE(248, kLmByte, 405),
    INQ_ONE(258, kLmByte, 343),
    INQ_ONE(259, kLmByte, 264),
    INQ_ONE(260, kLmByte, 314),
    INQ_ONE(262, kLmByte, 257),
    INQ_ONE(263, kLmByte, 312),
    INQ_ONE(264, kLmByte, 316),
    INQ_ONE(265, kLmByte, 470),
    INQ_ONE(266, kLmByte, 471),
    INQ_ONE(267, kLmByte, 472),
    INQ_ONE(294, kLmByte, 270),
    // One LastMemRecord byte as nibbles at 9..10.
    INQ_ONE(22, kLmNibbles, 14),
    INQ_ONE(23, kLmNibbles, 15),
    INQ_ONE(39, kLmNibbles, 5),
    INQ_ONE(45, kLmNibbles, 27),
    INQ_ONE(59, kLmNibbles, 259),
    INQ_ONE(67, kLmNibbles, 82),
    INQ_ONE(80, kLmNibbles, 258),
    INQ_ONE(81, kLmNibbles, 258),
    // Four LastMemRecord bytes at 9..12.
    INQ_ONE(200, kLmFour, 271),
    INQ_ONE(201, kLmFour, 275),
    INQ_ONE(202, kLmFour, 279),
    INQ_ONE(203, kLmFour, 283),
    INQ_ONE(233, kLmFour, 287),
    INQ_ONE(295, kLmFour, 271),
    // Camera module, by module inquiry code.
    INQ_ONE(2, kCameraModule, 2),
    INQ_ONE(3, kCameraModule, 3),
    INQ_ONE(4, kCameraModule, 4),
    INQ_ONE(7, kCameraModule, 7),
    INQ_ONE(12, kCameraModule, 12),
    INQ_ONE(13, kCameraModule, 13),
    INQ_ONE(14, kCameraModule, 13),
    INQ_ONE(15, kCameraModule, 15),
    INQ_ONE(16, kCameraModule, 16),
    INQ_ONE(75, kCameraModule, 75),
    INQ_ONE(77, kCameraModule, 77),
    INQ_ONE(78, kCameraModule, 77),
    INQ_ONE(225, kCameraModule, 225),
    INQ_ONE(226, kCameraModule, 226),
    INQ_ONE(254, kCameraModule, 254),
    INQ_ONE(256, kCameraModule, 256),
    // Image processor.
    INQ_ONE(19, kImageProcessor, 0),
    INQ_ONE(21, kImageProcessor, 0),
    INQ_ONE(24, kImageProcessor, 0),
    INQ_ONE(26, kImageProcessor, 0),
    INQ_ONE(27, kImageProcessor, 0),
    INQ_ONE(28, kImageProcessor, 0),
    INQ_ONE(29, kImageProcessor, 0),
    INQ_ONE(30, kImageProcessor, 0),
    INQ_ONE(31, kImageProcessor, 0),
    INQ_ONE(34, kImageProcessor, 0),
    INQ_ONE(95, kImageProcessor, 0),
    INQ_ONE(96, kImageProcessor, 0),
    // Pan/tilt process.
    INQ_ONE(64, kPanTilt, 0),
    INQ_ONE(65, kPanTilt, 0),
    INQ_ONE(66, kPanTilt, 0),
    INQ_ONE(110, kPanTilt, 0),
    INQ_ONE(111, kPanTilt, 0),
    INQ_ONE(112, kPanTilt, 0),
    INQ_ONE(257, kPanTilt, 0),
    // Echo of the parameters.
    INQ_ONE(48, kEcho, 0),
    INQ_ONE(51, kEcho, 0),
    INQ_ONE(74, kEcho, 0),
    INQ_RANGE(159, 162, kEcho),
    INQ_ONE(204, kEcho, 0),
    INQ_RANGE(207, 211, kEcho),
    INQ_RANGE(213, 220, kEcho),
    INQ_RANGE(243, 245, kEcho),
    INQ_ONE(247, kEcho, 0),
    INQ_RANGE(249, 251, kEcho),
    // Zero answer.
    INQ_ONE(10, kZero, 0),
    INQ_ONE(18, kZero, 0),
    INQ_RANGE(32, 33, kZero),
    INQ_ONE(40, kZero, 0),
    INQ_ONE(58, kZero, 0),
    INQ_RANGE(62, 63, kZero),
    INQ_RANGE(68, 72, kZero),
    INQ_ONE(76, kZero, 0),
    INQ_ONE(79, kZero, 0),
    INQ_RANGE(82, 84, kZero),
    INQ_RANGE(87, 94, kZero),
    INQ_RANGE(120, 122, kZero),
    INQ_RANGE(125, 126, kZero),
    INQ_RANGE(128, 130, kZero),
    INQ_RANGE(143, 150, kZero),
    INQ_RANGE(152, 156, kZero),
    INQ_ONE(158, kZero, 0),
    INQ_RANGE(169, 181, kZero),
    INQ_ONE(190, kZero, 0),
    INQ_ONE(193, kZero, 0),
    INQ_RANGE(221, 224, kZero),
    INQ_ONE(236, kZero, 0),
    INQ_ONE(246, kZero, 0),
    INQ_ONE(297, kZero, 0),
    // Answers of their own.
    INQ_RANGE(0, 1, kSpecial),
    INQ_RANGE(5, 6, kSpecial),
    INQ_ONE(8, kSpecial, 0),
    INQ_ONE(38, kSpecial, 0),
    INQ_ONE(57, kSpecial, 0),
    INQ_RANGE(85, 86, kSpecial),
    INQ_ONE(106, kSpecial, 0),
    INQ_ONE(109, kSpecial, 0),
    INQ_ONE(113, kSpecial, 0),
    INQ_RANGE(123, 124, kSpecial),
    INQ_ONE(127, kSpecial, 0),
    INQ_RANGE(131, 142, kSpecial),
    INQ_ONE(151, kSpecial, 0),
    INQ_ONE(157, kSpecial, 0),
    INQ_RANGE(163, 168, kSpecial),
    INQ_ONE(185, kSpecial, 0),
    INQ_RANGE(188, 189, kSpecial),
    INQ_ONE(192, kSpecial, 0),
    INQ_RANGE(197, 198, kSpecial),
    INQ_RANGE(227, 232, kSpecial),
    INQ_ONE(239, kSpecial, 0),
    INQ_RANGE(241, 242, kSpecial),
    INQ_RANGE(252, 253, kSpecial),
    INQ_ONE(255, kSpecial, 0),
    INQ_ONE(261, kSpecial, 0),
    INQ_RANGE(268, 293, kSpecial),
    INQ_ONE(296, kSpecial, 0),
    INQ_ONE(298, kSpecial, 0),
};

#undef INQ_ONE
#undef INQ_RANGE

struct InqEntry {
  InqKind kind;
  uint16_t arg;
};

// kInquiryRules by inquiry number. A number named by two rules stops the build.
constexpr std::array<InqEntry, INQUIRY_COUNT> BuildInquiryIndex() {
  std::array<InqEntry, INQUIRY_COUNT> index{};
  for (const InqRule &rule : kInquiryRules) {
    for (uint32_t n = rule.first; n <= rule.last; ++n) {
      if (n >= INQUIRY_COUNT || index[n].kind != InqKind::kNone) throw "inquiry named twice";
      index[n] = {rule.kind, rule.arg};
    }
  }
  return index;
}

inline constexpr std::array<InqEntry, INQUIRY_COUNT> kInquiryIndex = BuildInquiryIndex();

// The rule of an inquiry number; kNone above 298.
constexpr InqEntry InquiryRuleOf(uint16_t number) {
  return number < INQUIRY_COUNT ? kInquiryIndex[number] : InqEntry{InqKind::kNone, 0};
}
