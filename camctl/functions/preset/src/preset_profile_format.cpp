// The preset profile's byte layout and its archives (read and written with libarchive, entry by
// entry, in memory: nothing is extracted by a program).
#include <archive.h>
#include <archive_entry.h>
#include <cjson/cJSON.h>
#include <stdio.h>
#include <string.h>

#include "preset/preset_profile.h"

namespace {

// The first 16 bytes of every profile, compared byte for byte by Profile_Parse.
constexpr uint8_t kSignature[16] = {0xC0, 0xC1, 0xC2, 0xC3, 0xCA, 0xCB, 0xCC, 0xCD,
                                    0xD0, 0xD1, 0xD2, 0xD3, 0xDA, 0xDB, 0xDC, 0xDD};
// Written at PROFILE_OFF_VERSION on export; Profile_Parse does not compare it.
constexpr char kVersion[8] = {'1', '.', '0', '0', '.', '0', '0', '1'};
// Only this many model bytes are compared; in Profile_Parse, PROFILE_MODEL is zero-padded to this
// length first.
constexpr size_t kModelCompared = 12;
// 0 means any length (the settings document and the two archives). The others must be either
// absent (0) or exactly their record size.
constexpr uint32_t kFixed[PROFILE_SECTIONS] = {
    0, 0, 0, PROFILE_LM_SIZE, PROFILE_IQ_SIZE, PROFILE_AI_SIZE};
constexpr size_t kPresetSize = 256, kImageSize = 24;
// 256 preset numbers cover both banks of 128; image modes run from 0 to 4.
constexpr unsigned kPresetCount = 256, kImageModeMax = 4;

// Big-endian: 0x00001234 is stored as 00 00 12 34.
void Put32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t Get32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Byte sum kept to 16 bits: FF FF 02 adds up to 512 and gives 0x0200, which sits in the 32-bit
// checksum field with the upper half zero.
uint32_t Sum16(const uint8_t *p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return s & 0xFFFF;
}

// The last byte must be the bitwise inverse of the low 8 bits of the sum of the others: for 01 02
// it must be 0xFC. An empty record fails.
bool InvertedSumOk(const std::vector<uint8_t> &b) {
  unsigned s = 0;
  for (size_t i = 0; i + 1 < b.size(); ++i) s += b[i];
  return !b.empty() && b.back() == static_cast<uint8_t>(~s);
}

// "Preset_n.bin" (n ≤ 255), "ImageMode_n.bin" (n ≤ 255) or "ImageModen.bin" (n ≤ 4), decimal
// without leading zeros: the record size. kOutOfRange for one of these names with another
// number, 0 for any other name.
constexpr size_t kOutOfRange = static_cast<size_t>(-1);

// With kPresets, "Preset_12.bin" gives 256, "Preset_256.bin" gives kOutOfRange, and
// "Preset_012.bin" gives 0 because of its leading zero. With kImageModes, "ImageMode5.bin" gives
// kOutOfRange, and "ImageMode_3.bin" gives 0 because "_" is not a digit.
size_t KnownSize(ProfileArchive kind, const std::string &name) {
  // -1: not a number; else the value (at most three digits).
  auto number = [](const std::string &s, size_t from) -> long {
    // At least one digit must stand between the prefix and ".bin".
    if (s.size() < from + 5 || s.compare(s.size() - 4, 4, ".bin") != 0) return -1;
    const size_t end = s.size() - 4;
    // At most three digits, and a leading zero is allowed only for "0" itself.
    if (end - from > 3 || (s[from] == '0' && end - from > 1)) return -1;
    long v = 0;
    for (size_t i = from; i < end; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  struct Pattern {
    ProfileArchive kind;
    const char *prefix;
    long max;
    size_t size;
  };
  static constexpr Pattern kPatterns[] = {
      {ProfileArchive::kPresets, "Preset_", kPresetCount - 1, kPresetSize},
      {ProfileArchive::kPresets, "ImageMode_", kPresetCount - 1, kImageSize},
      {ProfileArchive::kImageModes, "ImageMode", kImageModeMax, kImageSize},
  };
  for (const Pattern &p : kPatterns) {
    const size_t len = strlen(p.prefix);
    // The first pattern of the right kind whose prefix matches and which yields a number decides;
    // a prefix match without a number moves on to the next pattern.
    if (p.kind != kind || name.compare(0, len, p.prefix) != 0) continue;
    const long v = number(name, len);
    if (v < 0) continue;
    return v <= p.max ? p.size : kOutOfRange;
  }
  return 0;
}

// These are the same relative names as the in_tar entries of kDirs in preset_profile.cpp, so
// exported archives pass the import's directory test.
const char *DirOf(ProfileArchive kind) {
  return kind == ProfileArchive::kPresets ? "setting_A/Preset" : "setting_A/ImageMode";
}

struct Reader {
  archive *a = archive_read_new();
  ~Reader() { archive_read_free(a); }
};

struct Writer {
  archive *a = archive_write_new();
  ~Writer() { archive_write_free(a); }
};

// The libarchive write callback appends to the caller's vector. Returning -1 past PROFILE_MAX
// makes the archive write fail, so no single archive can outgrow a whole profile.
la_ssize_t Append(archive *, void *client, const void *buffer, size_t length) {
  auto *out = static_cast<std::vector<uint8_t> *>(client);
  if (out->size() + length > PROFILE_MAX) return -1;
  const auto *b = static_cast<const uint8_t *>(buffer);
  out->insert(out->end(), b, b + length);
  return static_cast<la_ssize_t>(length);
}

}  // namespace

bool Profile_Build(const ProfileView &s, std::vector<uint8_t> *out) {
  // The sum is kept in 64 bits so that six 32-bit lengths cannot wrap past the PROFILE_MAX test.
  uint64_t total = PROFILE_HEADER_SIZE;
  for (size_t i = 0; i < PROFILE_SECTIONS; ++i) total += s.length[i];
  if (total > PROFILE_MAX || s.length[PROFILE_JSON] > PROFILE_JSON_MAX) return false;
  out->assign(PROFILE_HEADER_SIZE, 0);
  memcpy(out->data(), kSignature, sizeof kSignature);
  memcpy(out->data() + PROFILE_OFF_VERSION, kVersion, sizeof kVersion);
  for (size_t i = 0; i < PROFILE_SECTIONS; ++i) {
    Put32(out->data() + PROFILE_OFF_LENGTHS + 4 * i, s.length[i]);
  }
  // The model is copied without its terminating zero, and the rest of the field stays zero from
  // the assign above.
  memcpy(out->data() + PROFILE_OFF_MODEL, PROFILE_MODEL, sizeof PROFILE_MODEL - 1);
  for (size_t i = 0; i < PROFILE_SECTIONS; ++i) {
    // Sections are appended in index order, and empty ones add nothing; the checksum then covers
    // every byte after the header.
    if (s.length[i] != 0) out->insert(out->end(), s.section[i], s.section[i] + s.length[i]);
  }
  Put32(out->data() + PROFILE_OFF_CHECKSUM,
        Sum16(out->data() + PROFILE_HEADER_SIZE, out->size() - PROFILE_HEADER_SIZE));
  return true;
}

// The checks run in this order: total size, signature, model, each section's bounds and fixed
// size, exact total, checksum, then the settings document's size and syntax. The view points into
// data, so data must outlive it.
bool Profile_Parse(const uint8_t *data, size_t size, ProfileView *view, const char **why) {
  const char *dummy = nullptr;
  if (why == nullptr) why = &dummy;
  if (size < PROFILE_HEADER_SIZE || size > PROFILE_MAX) {
    *why = "size";
    return false;
  }
  if (memcmp(data, kSignature, sizeof kSignature) != 0) {
    *why = "signature";
    return false;
  }
  char model[kModelCompared] = {};
  memcpy(model, PROFILE_MODEL, sizeof PROFILE_MODEL - 1);
  if (memcmp(data + PROFILE_OFF_MODEL, model, kModelCompared) != 0) {
    *why = "model";
    return false;
  }
  uint64_t offset = PROFILE_HEADER_SIZE;
  for (size_t i = 0; i < PROFILE_SECTIONS; ++i) {
    const uint32_t len = Get32(data + PROFILE_OFF_LENGTHS + 4 * i);
    // offset is 64-bit, so a length near 4 GiB cannot wrap around the test against size.
    if (offset + len > size) {
      *why = "section length";
      return false;
    }
    // A fixed-size section may be absent (0); the import then leaves that record unchanged.
    if (kFixed[i] != 0 && len != 0 && len != kFixed[i]) {
      *why = "section size";
      return false;
    }
    view->section[i] = data + offset;
    view->length[i] = len;
    offset += len;
  }
  if (offset != size) {
    *why = "trailing bytes";
    return false;
  }
  if (Get32(data + PROFILE_OFF_CHECKSUM) !=
      Sum16(data + PROFILE_HEADER_SIZE, size - PROFILE_HEADER_SIZE)) {
    *why = "checksum";
    return false;
  }
  const uint32_t jlen = view->length[PROFILE_JSON];
  if (jlen == 0 || jlen > PROFILE_JSON_MAX) {
    *why = "settings document size";
    return false;
  }
  // The document is written up to its first zero byte; that part must parse.
  const auto *json = reinterpret_cast<const char *>(view->section[PROFILE_JSON]);
  // With jlen 100 and a zero at byte 40, only the first 40 bytes are parsed and the rest is
  // ignored.
  const size_t text = strnlen(json, jlen);
  cJSON *doc = cJSON_ParseWithLength(json, text);
  if (doc == nullptr) {
    *why = "settings document syntax";
    return false;
  }
  cJSON_Delete(doc);
  return true;
}

bool Profile_ReadArchive(const uint8_t *data, size_t size, ProfileArchive kind,
                         std::vector<ProfileFile> *files, const char **why) {
  const char *dummy = nullptr;
  if (why == nullptr) why = &dummy;
  // The list is cleared first, so a failed read leaves only the entries accepted before the
  // failure, and the caller stops the import.
  files->clear();
  Reader r;
  if (r.a == nullptr || archive_read_support_filter_gzip(r.a) != ARCHIVE_OK ||
      archive_read_support_format_tar(r.a) != ARCHIVE_OK ||
      archive_read_open_memory(r.a, data, size) != ARCHIVE_OK) {
    *why = "archive";
    return false;
  }
  const std::string dir = DirOf(kind);
  archive_entry *e = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(r.a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      *why = "archive entry";
      return false;
    }
    const char *raw = archive_entry_pathname(e);
    if (raw == nullptr) {
      *why = "entry name";
      return false;
    }
    std::string path = raw;
    // Links are refused before any path test, so no link entry reaches the file checks.
    if (archive_entry_hardlink(e) != nullptr || archive_entry_symlink(e) != nullptr) {
      *why = "link";
      return false;
    }
    // Any ".." in the name is refused, even inside a single part such as "a..b", along with
    // absolute names and empty parts.
    if (path.empty() || path[0] == '/' || path.find("..") != std::string::npos ||
        path.find("//") != std::string::npos) {
      *why = "path";
      return false;
    }
    const mode_t type = archive_entry_filetype(e);
    if (type == AE_IFDIR) {
      while (!path.empty() && path.back() == '/') path.pop_back();
      // Only "setting_A" and this kind's own directory may appear as directory entries; trailing
      // slashes are dropped first, and the entries produce nothing.
      if (path != "setting_A" && path != dir) {
        *why = "directory";
        return false;
      }
      continue;
    }
    if (type != AE_IFREG) {
      *why = "entry type";
      return false;
    }
    // A file must sit directly in the directory: "setting_A/Preset/Preset_1.bin" passes, and
    // "setting_A/Preset/x/Preset_1.bin" is refused.
    if (path.compare(0, dir.size() + 1, dir + "/") != 0 ||
        path.find('/', dir.size() + 1) != std::string::npos) {
      *why = "path";
      return false;
    }
    const std::string name = path.substr(dir.size() + 1);
    const size_t want = KnownSize(kind, name);
    if (want == kOutOfRange) {
      *why = "file number";
      return false;
    }
    // Unknown names are printed and skipped, not refused, so they neither fail nor reach the
    // import.
    if (want == 0) {
      printf("profile: %s skipped\n", path.c_str());
      fflush(stdout);
      continue;
    }
    if (archive_entry_size(e) != static_cast<la_int64_t>(want)) {
      *why = "file size";
      return false;
    }
    // The buffer is one byte larger than the record, so a read that returns more data than the
    // entry's stated size shows up as got != want.
    ProfileFile f{name, std::vector<uint8_t>(want + 1)};
    const la_ssize_t got = archive_read_data(r.a, f.bytes.data(), f.bytes.size());
    if (got != static_cast<la_ssize_t>(want)) {
      *why = "file data";
      return false;
    }
    f.bytes.resize(want);
    if (!InvertedSumOk(f.bytes)) {
      *why = "file checksum";
      return false;
    }
    // A duplicate name would otherwise make the second file overwrite the first in the staging
    // directory.
    for (const ProfileFile &seen : *files) {
      if (seen.name == name) {
        *why = "duplicate";
        return false;
      }
    }
    files->push_back(std::move(f));
  }
  return true;
}

bool Profile_WriteArchive(const char *dir, const std::vector<ProfileFile> &files,
                          std::vector<uint8_t> *out) {
  out->clear();
  Writer w;
  // gnutar with gzip goes straight into out through Append; one byte in the last block keeps the
  // output from being padded to a full block.
  if (w.a == nullptr || archive_write_set_format_gnutar(w.a) != ARCHIVE_OK ||
      archive_write_add_filter_gzip(w.a) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(w.a, 1) != ARCHIVE_OK ||
      archive_write_open(w.a, out, nullptr, Append, nullptr) != ARCHIVE_OK) {
    return false;
  }
  archive_entry *e = archive_entry_new();
  bool ok = e != nullptr;
  if (ok) {
    // The directory entry comes first and ends with a slash; the file entries that follow reuse
    // the same entry object after archive_entry_clear.
    archive_entry_set_pathname(e, (std::string(dir) + "/").c_str());
    archive_entry_set_filetype(e, AE_IFDIR);
    archive_entry_set_perm(e, 0755);
    ok = archive_write_header(w.a, e) == ARCHIVE_OK;
  }
  for (size_t i = 0; ok && i < files.size(); ++i) {
    archive_entry_clear(e);
    archive_entry_set_pathname(e, (std::string(dir) + "/" + files[i].name).c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(files[i].bytes.size()));
    ok = archive_write_header(w.a, e) == ARCHIVE_OK &&
         archive_write_data(w.a, files[i].bytes.data(), files[i].bytes.size()) ==
             static_cast<la_ssize_t>(files[i].bytes.size());
  }
  if (e != nullptr) archive_entry_free(e);
  // The archive is closed even after a failed write, so the writer is finished either way; the
  // result is true only when every write and the close succeeded.
  return archive_write_close(w.a) == ARCHIVE_OK && ok;
}
