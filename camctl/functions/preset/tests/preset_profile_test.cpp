// The preset profile: a built profile parses back; hostile profiles and archives are refused
// with the reason; an unknown regular file is skipped and the rest taken.
#include "preset/preset_profile.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The last byte seals the others with the same complement-of-sum rule; Record(3, 1) sums 1 + 1 = 2
// and stores 0xFD.
Bytes Record(size_t size, uint8_t fill) {
  Bytes b(size, fill);
  unsigned s = 0;
  for (size_t i = 0; i + 1 < size; ++i) s += b[i];
  b.back() = static_cast<uint8_t>(~s);
  return b;
}

// libarchive write callback: appends each block to the Bytes passed as client, and returns the
// full length to report every byte as taken.
la_ssize_t Append(archive *, void *client, const void *buffer, size_t length) {
  auto *out = static_cast<Bytes *>(client);
  const auto *b = static_cast<const uint8_t *>(buffer);
  out->insert(out->end(), b, b + length);
  return static_cast<la_ssize_t>(length);
}

// An archive of entries set up by the callers: each gets a fresh entry to fill, and its data.
struct Entry {
  // Fills in the pathname and the type; Archive sets the permissions before this call and the size
  // after it, so set cannot change the size.
  std::function<void(archive_entry *)> set;
  Bytes data;
};
// Writes a gzip-filtered pax-restricted tar entirely into memory. Data is written only for entries
// that have any, so links, devices and directories carry none.
Bytes Archive(const std::vector<Entry> &entries) {
  Bytes out;
  archive *a = archive_write_new();
  // libarchive needs the format and the filter chosen before the archive is opened.
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  // No open or close callback is needed; &out is the client handed to Append.
  archive_write_open(a, &out, nullptr, Append, nullptr);
  for (const Entry &en : entries) {
    archive_entry *e = archive_entry_new();
    archive_entry_set_perm(e, 0644);
    en.set(e);
    archive_entry_set_size(e, static_cast<la_int64_t>(en.data.size()));
    archive_write_header(a, e);
    if (!en.data.empty()) archive_write_data(a, en.data.data(), en.data.size());
    archive_entry_free(e);
  }
  // Closing flushes the tar end blocks and the gzip trailer, so out is complete only after this
  // call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}
Entry File(const std::string &path, Bytes data) {
  return {[path](archive_entry *e) {
            archive_entry_set_pathname(e, path.c_str());
            archive_entry_set_filetype(e, AE_IFREG);
          },
          std::move(data)};
}
Entry Dir(const std::string &path) {
  return {[path](archive_entry *e) {
            archive_entry_set_pathname(e, path.c_str());
            archive_entry_set_filetype(e, AE_IFDIR);
          },
          {}};
}

// Builds a profile from a JSON text, the two archives, and fixed sections of 768, 128 and 768
// bytes filled with 1, 2 and 3.
Bytes Profile(const std::string &json, const Bytes &presets, const Bytes &images) {
  const Bytes lm(768, 1), iq(128, 2), ai(768, 3);
  ProfileView v{};
  // Slot 0 stays null because section 0 comes from the json string rather than from a Bytes.
  const Bytes *parts[6] = {nullptr, &presets, &images, &lm, &iq, &ai};
  v.section[0] = reinterpret_cast<const uint8_t *>(json.data());
  v.length[0] = static_cast<uint32_t>(json.size());
  for (size_t i = 1; i < 6; ++i) {
    v.section[i] = parts[i]->data();
    v.length[i] = static_cast<uint32_t>(parts[i]->size());
  }
  Bytes out;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_TRUE(Profile_Build(v, &out));
  return out;
}

// Big-endian: 0x01020304 becomes 01 02 03 04 starting at offset at.
void Put32(Bytes *b, size_t at, uint32_t v) {
  (*b)[at] = uint8_t(v >> 24);
  (*b)[at + 1] = uint8_t(v >> 16);
  (*b)[at + 2] = uint8_t(v >> 8);
  (*b)[at + 3] = uint8_t(v);
}
// Sums every byte after the header and stores the low 16 bits in the 32-bit checksum field, so an
// edited body still passes the checksum test. For example, 300 body bytes of 0xFF sum to 76500 =
// 0x12AD4, and 0x2AD4 is stored.
void Reseal(Bytes *b) {
  uint32_t s = 0;
  for (size_t i = PROFILE_HEADER_SIZE; i < b->size(); ++i) s += (*b)[i];
  Put32(b, PROFILE_OFF_CHECKSUM, s & 0xFFFF);
}

// A profile is built from two written archives, parsed back, and each archive is read back with
// the file order kept.
TEST(PresetProfile, BuiltProfileParsesAndItsArchivesReadBack) {
  Bytes presets;
  ASSERT_TRUE(Profile_WriteArchive("setting_A/Preset",
                                   {{"Preset_3.bin", Record(256, 7)},
                                    {"ImageMode_3.bin", Record(24, 5)},
                                    {"Preset_255.bin", Record(256, 9)}},
                                   &presets));
  Bytes images;
  ASSERT_TRUE(
      Profile_WriteArchive("setting_A/ImageMode", {{"ImageMode4.bin", Record(24, 1)}}, &images));
  const Bytes p = Profile("{\"a\":1}", presets, images);
  ProfileView v{};
  const char *why = nullptr;
  // why is streamed only when parsing fails, to show the refusal reason.
  ASSERT_TRUE(Profile_Parse(p.data(), p.size(), &v, &why)) << why;
  EXPECT_EQ(v.length[PROFILE_LASTMEM], 768u);
  EXPECT_EQ(v.section[PROFILE_IQ][0], 2);
  std::vector<ProfileFile> files;
  ASSERT_TRUE(
      Profile_ReadArchive(v.section[1], v.length[1], ProfileArchive::kPresets, &files, &why))
      << why;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "Preset_3.bin");
  EXPECT_EQ(files[0].bytes, Record(256, 7));
  // files is reused: after the second read it holds only the image archive's one file, so a read
  // replaces the vector's contents rather than appending to them.
  ASSERT_TRUE(
      Profile_ReadArchive(v.section[2], v.length[2], ProfileArchive::kImageModes, &files, &why))
      << why;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "ImageMode4.bin");
}

// Each case spoils one part of a valid profile, and the parse must fail with exactly the stated
// reason.
TEST(PresetProfile, HostileHeadersAreRefused) {
  Bytes presets;
  ASSERT_TRUE(Profile_WriteArchive("setting_A/Preset", {}, &presets));
  // One empty archive serves as both the preset section and the image section.
  const Bytes good = Profile("{}", presets, presets);
  struct Case {
    const char *name;
    std::function<void(Bytes *)> spoil;
    const char *why;
  } cases[] = {
      {"signature", [](Bytes *b) { (*b)[3] = 0; }, "signature"},
      {"model", [](Bytes *b) { (*b)[PROFILE_OFF_MODEL + 6] = '1'; }, "model"},
      {"checksum", [](Bytes *b) { b->back() ^= 1; }, "checksum"},
      {"wrapping length", [](Bytes *b) { Put32(b, PROFILE_OFF_LENGTHS + 4, 0xFFFFFFF0u); },
       "section length"},
      {"oversized length", [](Bytes *b) { Put32(b, PROFILE_OFF_LENGTHS, 60000); },
       "section length"},
      {"short last memory", [](Bytes *b) { Put32(b, PROFILE_OFF_LENGTHS + 12, 700); },
       "section size"},
      {"bad JSON",
       [](Bytes *b) {
         (*b)[PROFILE_HEADER_SIZE] = '[';
         // Resealing keeps the checksum valid, so the parse reaches the JSON check and fails
         // there.
         Reseal(b);
       },
       "settings document syntax"},
      {"trailing bytes",
       [](Bytes *b) {
         // After resealing, the extra zero byte is the only fault left.
         b->push_back(0);
         Reseal(b);
       },
       "trailing bytes"},
      {"over 51200 bytes", [](Bytes *b) { b->resize(PROFILE_MAX + 1); }, "size"},
      {"truncated header", [](Bytes *b) { b->resize(40); }, "size"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    c.spoil(&b);
    ProfileView v{};
    // why starts as "" rather than null, so a refusal that never sets a reason fails the string
    // match.
    const char *why = "";
    EXPECT_FALSE(Profile_Parse(b.data(), b.size(), &v, &why));
    EXPECT_STREQ(why, c.why);
  }
  // A JSON section over 5120 bytes is never built.
  ProfileView v{};
  // The other sections stay null with zero length, so the refusal must come from the JSON size
  // alone.
  const std::string big(PROFILE_JSON_MAX + 1, ' ');
  v.section[0] = reinterpret_cast<const uint8_t *>(big.data());
  v.length[0] = static_cast<uint32_t>(big.size());
  Bytes out;
  EXPECT_FALSE(Profile_Build(v, &out));
}

// Each archive breaks one rule (path, link, entry type, directory, size, checksum or number),
// except the last case, which is accepted.
TEST(PresetProfile, HostileArchivesAreRefused) {
  const Bytes preset = Record(256, 4);
  Bytes bad_sum = preset;
  // A single flipped bit no longer matches the sealed checksum.
  bad_sum[0] ^= 1;
  // A hard link is a regular-file entry carrying a link target, while a symlink has its own type;
  // both are expected to be refused as "link".
  auto link = [](const char *path, const char *target, bool hard) {
    return Entry{[=](archive_entry *e) {
                   archive_entry_set_pathname(e, path);
                   if (hard) {
                     archive_entry_set_filetype(e, AE_IFREG);
                     archive_entry_set_hardlink(e, target);
                   } else {
                     archive_entry_set_filetype(e, AE_IFLNK);
                     archive_entry_set_symlink(e, target);
                   }
                 },
                 {}};
  };
  struct Case {
    const char *name;
    std::vector<Entry> entries;
    const char *why;  // nullptr: accepted
    // The number of files returned when the archive is accepted.
    size_t taken;
  } cases[] = {
      {"dot-dot path", {File("setting_A/Preset/../../etc/x", preset)}, "path"},
      {"absolute path", {File("/setting_A/Preset/Preset_1.bin", preset)}, "path"},
      {"symlink", {link("setting_A/Preset/Preset_1.bin", "/etc/passwd", false)}, "link"},
      {"hardlink", {link("setting_A/Preset/Preset_1.bin", "etc/passwd", true)}, "link"},
      {"device",
       {Entry{[](archive_entry *e) {
                archive_entry_set_pathname(e, "setting_A/Preset/Preset_1.bin");
                archive_entry_set_filetype(e, AE_IFCHR);
              },
              {}}},
       "entry type"},
      {"other directory", {Dir("setting_A/Other/")}, "directory"},
      {"file elsewhere", {File("setting_A/LastMem.bin", Bytes(768, 0))}, "path"},
      {"wrong size", {File("setting_A/Preset/Preset_1.bin", Bytes(255, 0))}, "file size"},
      {"wrong checksum", {File("setting_A/Preset/Preset_1.bin", bad_sum)}, "file checksum"},
      {"Preset_256", {File("setting_A/Preset/Preset_256.bin", preset)}, "file number"},
      {"ImageMode_300", {File("setting_A/Preset/ImageMode_300.bin", Bytes(24, 0))}, "file number"},
      {"extra file skipped",
       {Dir("setting_A/Preset/"), File("setting_A/Preset/.tmp_Preset_1", Bytes(3, 0)),
        File("setting_A/Preset/Preset_1.bin", preset)},
       nullptr,
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes a = Archive(c.entries);
    std::vector<ProfileFile> files;
    const char *why = "";
    const bool ok = Profile_ReadArchive(a.data(), a.size(), ProfileArchive::kPresets, &files, &why);
    // Acceptance must match whether a reason is expected; the reason is printed when it does not.
    EXPECT_EQ(ok, c.why == nullptr) << why;
    if (c.why != nullptr) {
      EXPECT_STREQ(why, c.why);
    } else {
      EXPECT_EQ(files.size(), c.taken);
    }
  }
  // The gzip magic followed by junk must fail to read; passing nullptr for the reason also checks
  // a call that asks for none.
  const Bytes garbage = {0x1F, 0x8B, 8, 0, 1, 2, 3};
  std::vector<ProfileFile> files;
  EXPECT_FALSE(Profile_ReadArchive(garbage.data(), garbage.size(), ProfileArchive::kPresets, &files,
                                   nullptr));
}

// An archive made by the system tar program, which includes its own directory entry, must read
// back with just the one preset file.
TEST(PresetProfile, ArchiveOfTheTarProgramReads) {
  char tmpl[] = "/tmp/profile_tar_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  std::filesystem::create_directories(root + "/setting_A/Preset");
  const Bytes preset = Record(256, 6);
  std::ofstream(root + "/setting_A/Preset/Preset_12.bin", std::ios::binary)
      .write(reinterpret_cast<const char *>(preset.data()), 256);
  const std::string tgz = root + "/p.tgz";
  // -C root makes the stored paths relative, beginning with setting_A/Preset/, since absolute
  // paths are refused.
  ASSERT_EQ(system(("tar zcf " + tgz + " -C " + root + " setting_A/Preset/").c_str()), 0);
  std::ifstream in(tgz, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const Bytes a((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<ProfileFile> files;
  const char *why = "";
  EXPECT_TRUE(Profile_ReadArchive(a.data(), a.size(), ProfileArchive::kPresets, &files, &why))
      << why;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "Preset_12.bin");
  EXPECT_EQ(files[0].bytes, preset);
  std::filesystem::remove_all(root);
}

}  // namespace
