// The discovery text protocol: text extraction, request parsing and decisions, exact answers.
#include "rmip_proto.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// "<" stands for STX, ">" for ETX and "|" for the 0xFF item end in the readable forms below.
Bytes Wire(const std::string &readable) {
  // Turns the readable form into datagram bytes; every other character is copied as is.
  Bytes b;
  for (char c : readable) {
    if (c == '<') {
      b.push_back(RMIP_STX);
    } else if (c == '>') {
      b.push_back(RMIP_ETX);
    } else if (c == '|') {
      b.push_back(RMIP_ITEM_END);
    } else {
      b.push_back(static_cast<uint8_t>(c));
    }
  }
  return b;
}

std::string Text(const Bytes &datagram) {
  char text[RMIP_TEXT_MAX + 1];
  RmipExtractText(datagram.data(), static_cast<int>(datagram.size()), text);
  return text;
}

constexpr char kOwnMac[] = "02-1a-2b-3c-4d-5e";
const std::string kValid = std::string("<MAC:") + kOwnMac +
                           "|IPADR:198.18.7.20|MASK:255.255.255.0|GATEWAY:198.18.7.1|NAME:cam7|>";

// Runs the same parse-then-plan steps as HandleWrite, with this camera's MAC as the default.
RmipWritePlan Plan(const std::string &readable, const char *own_mac = kOwnMac) {
  RmipWriteRequest req;
  RmipParseWrite(Text(Wire(readable)).c_str(), &req);
  RmipWritePlan plan;
  RmipPlanWrite(req, own_mac, &plan);
  return plan;
}

TEST(RmipText, ExtractionStopsAtEtxNulOrLength) {
  EXPECT_EQ(Text(Wire("<ENQ:network|>")), "ENQ:network\xff");
  EXPECT_EQ(Text(Wire("<ENQ:network|>NAME:x|")), "ENQ:network\xff");  // after ETX: not text
  EXPECT_EQ(Text(Wire("<ENQ:net")), "ENQ:net");                       // no ETX: to the end
  EXPECT_EQ(Text(Wire("ENQ:network|>")), "");                         // no leading STX
  EXPECT_EQ(Text(Wire("")), "");
  Bytes nul = Wire("<ENQ:x|NAME:ab>");
  // Byte 7 is the 'N' of "NAME", so the text ends just after the first 0xFF item end.
  nul[7] = 0;  // a NUL ends the text
  EXPECT_EQ(Text(nul), "ENQ:x\xff");
  // A full 256-byte buffer: STX and 255 text bytes, nothing more.
  Bytes full(RMIP_RX_BUFFER, 'a');
  full[0] = RMIP_STX;
  char text[RMIP_TEXT_MAX + 1];
  EXPECT_EQ(RmipExtractText(full.data(), static_cast<int>(full.size()), text), RMIP_TEXT_MAX);
  EXPECT_EQ(strlen(text), RMIP_TEXT_MAX);
  // A length of zero or less gives empty text and 0. RMIPScanFunc relies on this after a receive
  // error.
  EXPECT_EQ(RmipExtractText(full.data(), 0, text), 0u);
  EXPECT_EQ(RmipExtractText(full.data(), -1, text), 0u);
}

// "ENQ:network" anywhere in the text makes an enquiry, even after another item. "ENQ:camtable" on
// its own is ignored, and anything else, down to a partial "ENQ:netw" or empty text, is treated as
// a write.
TEST(RmipText, ClassifiedBySubstringAnywhere) {
  EXPECT_EQ(RmipClassify("ENQ:network\xff"), RMIP_KIND_ENQUIRY);
  EXPECT_EQ(RmipClassify("xyzENQ:network"), RMIP_KIND_ENQUIRY);
  EXPECT_EQ(RmipClassify("ENQ:camtable\xff"
                         "ENQ:network\xff"),
            RMIP_KIND_ENQUIRY);
  EXPECT_EQ(RmipClassify("ENQ:camtable\xff"), RMIP_KIND_IGNORED);
  EXPECT_EQ(RmipClassify("ENQ:netw"), RMIP_KIND_WRITE);
  EXPECT_EQ(RmipClassify(""), RMIP_KIND_WRITE);
}

TEST(RmipWrite, FieldsAreReadByKeyAndCutToTheirCapacity) {
  RmipWriteRequest req;
  RmipParseWrite(Text(Wire(kValid)).c_str(), &req);
  EXPECT_STREQ(req.mac, kOwnMac);
  EXPECT_STREQ(req.address, "198.18.7.20");
  EXPECT_STREQ(req.mask, "255.255.255.0");
  EXPECT_STREQ(req.gateway, "198.18.7.1");
  EXPECT_STREQ(req.name, "cam7");
  EXPECT_TRUE(req.has_name);

  // Order does not matter; the last item may end at the end of the text; long values are cut.
  RmipParseWrite(Text(Wire("<NAME:abcdefghijklmnopqrst|IPADR:1234567890123456789|MAC:"
                           "aa-bb-cc-dd-ee-ff-00-11|GATEWAY:1.2.3.4>"))
                     .c_str(),
                 &req);
  // Values are cut to their field size. The 20-character name keeps 15, the 19-digit address keeps
  // 15, and the 23-character MAC keeps 17. The mask, absent from this request, comes back "" even
  // though req held a mask from the parse above.
  EXPECT_STREQ(req.name, "abcdefghijklmno");
  EXPECT_STREQ(req.address, "123456789012345");
  EXPECT_STREQ(req.mac, "aa-bb-cc-dd-ee-ff");
  EXPECT_STREQ(req.gateway, "1.2.3.4");
  EXPECT_STREQ(req.mask, "");

  RmipParseWrite(Text(Wire("<NAME:|>")).c_str(), &req);
  EXPECT_TRUE(req.has_name);
  EXPECT_STREQ(req.name, "");
  // Parsing also resets has_name, so a reused request never keeps an old name item.
  RmipParseWrite("", &req);
  EXPECT_FALSE(req.has_name);
}

// Name trouble (empty, 9 characters, control character) never refuses the request; it only clears
// send_name. The MAC is compared exactly, so upper case counts as another camera.
TEST(RmipWrite, DecisionTable) {
  const std::string mac = std::string("MAC:") + kOwnMac + "|";
  const std::string rest = "MASK:255.255.255.0|GATEWAY:198.18.7.1|";
  struct Case {
    const char *what;
    std::string readable;
    RmipWriteDecision decision;
    bool send_name;
  };
  const Case cases[] = {
      {"valid", kValid, RMIP_WRITE_APPLY, true},
      {"no STX: empty text", kValid.substr(1), RMIP_WRITE_NO_NAME, false},
      {"no name item", "<" + mac + "IPADR:198.18.7.20|" + rest + ">", RMIP_WRITE_NO_NAME, false},
      {"upper-case MAC", "<MAC:02-1A-2B-3C-4D-5E|IPADR:198.18.7.20|" + rest + "NAME:a|>",
       RMIP_WRITE_OTHER_MAC, false},
      {"other MAC", "<MAC:02-1a-2b-3c-4d-5f|IPADR:198.18.7.20|" + rest + "NAME:a|>",
       RMIP_WRITE_OTHER_MAC, false},
      {"short MAC", "<MAC:02-1a-2b-3c-4d-5|IPADR:198.18.7.20|" + rest + "NAME:a|>",
       RMIP_WRITE_OTHER_MAC, false},
      {"no MAC", "<IPADR:198.18.7.20|" + rest + "NAME:a|>", RMIP_WRITE_OTHER_MAC, false},
      {"gateway outside the subnet",
       "<" + mac + "IPADR:198.18.7.20|MASK:255.255.255.0|GATEWAY:198.18.8.1|NAME:a|>",
       RMIP_WRITE_OUT_OF_SUBNET, false},
      {"no address", "<" + mac + rest + "NAME:a|>", RMIP_WRITE_BAD_ADDRESS, false},
      {"address not dotted", "<" + mac + "IPADR:198.18.7|" + rest + "NAME:a|>",
       RMIP_WRITE_BAD_ADDRESS, false},
      {"octet above 255", "<" + mac + "IPADR:198.18.7.256|" + rest + "NAME:a|>",
       RMIP_WRITE_BAD_ADDRESS, false},
      {"trailing text", "<" + mac + "IPADR:198.18.7.20;x|" + rest + "NAME:a|>",
       RMIP_WRITE_BAD_ADDRESS, false},
      {"loopback address", "<" + mac + "IPADR:127.0.0.2|MASK:255.0.0.0|GATEWAY:127.0.0.1|NAME:a|>",
       RMIP_WRITE_BAD_ADDRESS, false},
      {"multicast address",
       "<" + mac + "IPADR:224.1.1.2|MASK:255.255.255.0|GATEWAY:224.1.1.1|NAME:a|>",
       RMIP_WRITE_BAD_ADDRESS, false},
      {"zero mask", "<" + mac + "IPADR:198.18.7.20|MASK:0.0.0.0|GATEWAY:10.0.0.1|NAME:a|>",
       RMIP_WRITE_BAD_ADDRESS, false},
      {"mask with holes",
       "<" + mac + "IPADR:198.18.7.20|MASK:255.0.255.0|GATEWAY:198.9.7.1|NAME:a|>",
       RMIP_WRITE_BAD_ADDRESS, false},
      {"8-character name", "<" + mac + "IPADR:198.18.7.20|" + rest + "NAME:abcdefgh|>",
       RMIP_WRITE_APPLY, true},
      {"9-character name: addresses only",
       "<" + mac + "IPADR:198.18.7.20|" + rest + "NAME:abcdefghi|>", RMIP_WRITE_APPLY, false},
      {"empty name: addresses only", "<" + mac + "IPADR:198.18.7.20|" + rest + "NAME:|>",
       RMIP_WRITE_APPLY, false},
      {"control character in the name",
       "<" + mac + "IPADR:198.18.7.20|" + rest +
           "NAME:a\x01"
           "b|>",
       RMIP_WRITE_APPLY, false},
  };
  for (const Case &c : cases) {
    const RmipWritePlan plan = Plan(c.readable);
    EXPECT_EQ(plan.decision, c.decision) << c.what;
    EXPECT_EQ(plan.send_name, c.send_name) << c.what;
  }
  // This camera's MAC unreadable: nothing matches, not even all zeros.
  EXPECT_EQ(Plan(kValid, nullptr).decision, RMIP_WRITE_NO_OWN_MAC);
  EXPECT_EQ(Plan("<MAC:00-00-00-00-00-00|IPADR:198.18.7.20|" + rest + "NAME:a|>", nullptr).decision,
            RMIP_WRITE_NO_OWN_MAC);
}

TEST(RmipWrite, PlanCarriesTheOctetsAndTheName) {
  const RmipWritePlan plan = Plan(kValid);
  ASSERT_EQ(plan.decision, RMIP_WRITE_APPLY);
  // The octets are held in dotted order, first octet first.
  EXPECT_EQ(Bytes(plan.address, plan.address + 4), (Bytes{198, 18, 7, 20}));
  EXPECT_EQ(Bytes(plan.mask, plan.mask + 4), (Bytes{255, 255, 255, 0}));
  EXPECT_EQ(Bytes(plan.gateway, plan.gateway + 4), (Bytes{198, 18, 7, 1}));
  EXPECT_STREQ(plan.name, "cam7");
  EXPECT_EQ(plan.name_length, 4u);
}

TEST(RmipWrite, SubnetCheckPerOctet) {
  EXPECT_EQ(Chk_subnet_mask("192.168.1.20", "192.168.1.1", "255.255.255.0"), 1);
  EXPECT_EQ(Chk_subnet_mask("192.168.1.20", "192.168.2.1", "255.255.255.0"), 0);
  EXPECT_EQ(Chk_subnet_mask("192.168.1.20", "192.168.2.1", "255.255.0.0"), 1);
  EXPECT_EQ(Chk_subnet_mask("10.1.2.3", "10.1.2.129", "255.255.255.128"), 0);
  EXPECT_EQ(Chk_subnet_mask("10.1.2.3", "10.1.2.127", "255.255.255.128"), 1);
  // An empty gateway or a malformed mask yields 0.
  EXPECT_EQ(Chk_subnet_mask("10.1.2.3", "", "255.255.255.0"), 0);
  EXPECT_EQ(Chk_subnet_mask("10.1.2.3", "10.1.2.1", "255.255.255.0x"), 0);
}

TEST(RmipWrite, StrictDottedAddresses) {
  uint8_t o[4];
  EXPECT_TRUE(RmipParseIpv4("0.0.0.0", o));
  EXPECT_TRUE(RmipParseIpv4("255.255.255.255", o));
  EXPECT_EQ(Bytes(o, o + 4), (Bytes{255, 255, 255, 255}));
  // Only exactly four decimal octets from 0 to 255 pass, with no signs, spaces, empty parts or
  // extra dots.
  for (const char *bad : {"", "1.2.3", "1.2.3.4.", "1.2.3.4.5", "1..3.4", "-1.2.3.4", "1.2.3.0400",
                          " 1.2.3.4", "1.2.3.4 ", "a.b.c.d", "256.0.0.1"}) {
    EXPECT_FALSE(RmipParseIpv4(bad, o)) << bad;
  }
}

TEST(RmipAnswer, EnquiryAnswerExactBytes) {
  RmipIdentity id{};
  const uint8_t mac[6] = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  RmipFormatMac(mac, id.mac);
  const uint8_t addr[4] = {198, 18, 7, 11}, mask[4] = {255, 255, 255, 0};
  RmipFormatIpv4(addr, id.address);
  RmipFormatIpv4(mask, id.mask);
  strcpy(id.gateway, "198.18.7.1");
  const uint8_t camera_id[12] = {'C', 'A', 'M', 'E', 'R', 'A', '-', 'O', 'N', 'E', 0, 0};
  RmipCameraName(camera_id, id.name);
  // The 12-byte ID is cut to 8 characters.
  EXPECT_STREQ(id.name, "CAMERA-O");
  uint8_t out[RMIP_ANSWER_MAX];
  const size_t n = RmipBuildEnquiryAnswer(id, out);
  EXPECT_EQ(Bytes(out, out + n),
            Wire("<MAC:02-1a-2b-3c-4d-5e|INFO:network|MODEL:IPCARD|SOFTVERSION:2.10|"
                 "IPADR:198.18.7.11|MASK:255.255.255.0|GATEWAY:198.18.7.1|NAME:CAMERA-O|"
                 "WRITE:on|>"));

  // Nothing known: zeros, empty gateway and name; every item is still there.
  RmipIdentity none{};
  const uint8_t zero[6] = {};
  RmipFormatMac(zero, none.mac);
  RmipFormatIpv4(zero, none.address);
  RmipFormatIpv4(zero, none.mask);
  // A null ID gives an empty name.
  RmipCameraName(nullptr, none.name);
  const size_t m = RmipBuildEnquiryAnswer(none, out);
  EXPECT_EQ(Bytes(out, out + m),
            Wire("<MAC:00-00-00-00-00-00|INFO:network|MODEL:IPCARD|SOFTVERSION:2.10|"
                 "IPADR:0.0.0.0|MASK:0.0.0.0|GATEWAY:|NAME:|WRITE:on|>"));
}

TEST(RmipAnswer, LongestAnswerFitsAndHoldsNoNul) {
  RmipIdentity id{};
  memset(id.mac, 'f', RMIP_MAC_TEXT_LEN);
  memset(id.address, '9', RMIP_ADDR_TEXT_LEN);
  memset(id.mask, '9', RMIP_ADDR_TEXT_LEN);
  memset(id.gateway, '9', RMIP_ADDR_TEXT_LEN);
  memset(id.name, 'n', RMIP_CAM_NAME_MAX);
  uint8_t out[RMIP_ANSWER_MAX];
  const size_t n = RmipBuildEnquiryAnswer(id, out);
  // With every field at full length the answer is 157 bytes, and it contains no zero byte.
  EXPECT_EQ(n, 157u);
  EXPECT_EQ(memchr(out, 0, n), nullptr);
}

TEST(RmipAnswer, WriteAcknowledgementExactBytes) {
  uint8_t out[RMIP_ANSWER_MAX];
  const size_t n = RmipBuildWriteAck(kOwnMac, out);
  EXPECT_EQ(Bytes(out, out + n), Wire(std::string("<ACK:") + kOwnMac + "|>"));
}

TEST(RmipRecords, CommandsInquiriesAndAddressNibbles) {
  FuncCmdMsg cmd;
  const uint8_t addr[4] = {192, 168, 100, 1};
  RmipBuildAddressCmd(RMIP_FUNC_GATEWAY, addr, &cmd);
  const auto *raw = reinterpret_cast<const uint8_t *>(&cmd);
  Bytes expected(52, 0);
  // Records are 52 bytes: byte 0 is the source, byte 1 the kind, bytes 8 and 9 the FuncId low byte
  // first, and the parameters start at byte 14.
  expected[0] = 4;  // network services
  expected[1] = 1;  // command
  expected[8] = 282 & 0xFF;
  expected[9] = 282 >> 8;
  // Each octet becomes its high nibble and then its low nibble. For example, 192 gives C,0; 168
  // gives A,8; 100 gives 6,4; and 1 gives 0,1.
  const Bytes nibbles = {0xC, 0x0, 0xA, 0x8, 0x6, 0x4, 0x0, 0x1};
  for (size_t i = 0; i < nibbles.size(); ++i) expected[14 + i] = nibbles[i];
  EXPECT_EQ(Bytes(raw, raw + 52), expected);

  // An inquiry record carries kind 9 and the inquiry number in byte 8, with no parameters;
  // everything else is zero.
  RmipBuildInquiry(RMIP_INQ_GATEWAY, &cmd);
  Bytes inq(52, 0);
  inq[0] = 4;
  inq[1] = 9;
  inq[8] = 202;
  EXPECT_EQ(Bytes(raw, raw + 52), inq);

  RmipBuildCmd(RMIP_FUNC_CAMERA_ID_WRITE, reinterpret_cast<const uint8_t *>("cam7"), 4, &cmd);
  EXPECT_EQ(cmd.func_id, 253);
  // RmipBuildCmd copies only the given 4 bytes; the rest of param stays zero.
  EXPECT_EQ(Bytes(cmd.param, cmd.param + 6), (Bytes{'c', 'a', 'm', '7', 0, 0}));
}

TEST(RmipGateway, DefaultRouteLine) {
  char gw[RMIP_ADDR_TEXT_LEN + 1];
  // Takes the third word of a line whose first word is "default", whatever that word is. Any other
  // line gives false and "", and the text is cut to RMIP_ADDR_TEXT_LEN characters.
  EXPECT_TRUE(RmipDefaultRouteGateway("default via 198.18.7.1 dev eth0", gw));
  EXPECT_STREQ(gw, "198.18.7.1");
  EXPECT_TRUE(RmipDefaultRouteGateway("  default via 10.0.0.254 dev eth0 proto dhcp", gw));
  EXPECT_STREQ(gw, "10.0.0.254");
  EXPECT_TRUE(RmipDefaultRouteGateway("default dev eth0 scope link", gw));
  EXPECT_STREQ(gw, "eth0");  // the third word, whatever it is; too short to be used
  EXPECT_FALSE(RmipDefaultRouteGateway("198.18.7.0/24 dev eth0 proto kernel", gw));
  EXPECT_STREQ(gw, "");
  EXPECT_TRUE(RmipDefaultRouteGateway("default via 1234567890.1234567890.1 dev eth0", gw));
  EXPECT_EQ(strlen(gw), RMIP_ADDR_TEXT_LEN);
}

}  // namespace
