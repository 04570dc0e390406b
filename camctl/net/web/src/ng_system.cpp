// Time zone, clock synchronisation, access log, UPnP identity, SRT secrets, URL decoding.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "net/net_file.h"
#include "net/ngutility.h"
#include "ng_internal.h"
#include "runtime/run.h"

namespace {
#include "ng_timezones.inc"

// Size of the buffer InitUpnpConfig reads the file into; a read whose count differs from the
// reported length is refused and the file stays unchanged.
constexpr size_t kUpnpConfMax = 65536;
// For a file ending in a newline, the sixth newline from the end closes the last kept line, so the
// last five lines are dropped. For "a\nb\nc\nd\ne\nf\ng\n" the text "a\nb\n" is kept; a file with
// fewer than six newlines is not rewritten.
constexpr int kUpnpKeptNewlines = 6;

// True only for a non-null text of exactly length characters, each an ASCII letter or digit:
// "AB1234567" passes for 9, while "AB12345678" or any text holding a newline or ';' fails.
bool alnum_of_length(const char *text, size_t length) {
  if (text == nullptr || strlen(text) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Creates the file when missing (as touch does); its content stays.
int touch(const char *camera_path) {
  std::string path = Ng_Host(camera_path);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, NET_FILE_NEW_MODE);
  // Any open failure is reported with errno and gives -1; the file is closed at once, so only its
  // creation matters.
  if (fd < 0) {
    fprintf(stderr, "[%s:%d] %s: %s\n", __FILE__, __LINE__, camera_path, strerror(errno));
    return -1;
  }
  close(fd);
  return 0;
}

// Copies the settings value at key into out, cut to max characters, so out must hold max + 1
// bytes. On every failure out is left as an empty string and -1 is returned.
int read_secret(const char *key, char *out, size_t max) {
  if (out == nullptr) return -1;
  out[0] = '\0';
  // The web service may be rewriting the document: read it up to three times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    NgJson root = Ng_ParseSettings();
    // A document that does not parse and a missing or empty value both count as a failed attempt.
    if (!root) continue;
    std::string value = Ng_String(root.get(), key);
    if (value.empty()) continue;
    // A size of max + 1 lets snprintf write at most max characters plus the terminator, so a
    // longer value is cut rather than overflowing.
    snprintf(out, max + 1, "%s", value.c_str());
    return 0;
  }
  return -1;
}

}  // namespace

// Fixed at compile time from the size of the included table.
int Ng_TimeZoneCount() {
  return static_cast<int>(sizeof kNgTimeZones / sizeof kNgTimeZones[0]);
}

// Any index outside the table gives nullptr rather than reading past it.
const char *Ng_TimeZoneName(int i) {
  return i >= 0 && i < Ng_TimeZoneCount() ? kNgTimeZones[i].name : nullptr;
}

// Daylight saving counts as on unless dst is exactly "off", and a null dst also means on. Names
// match exactly and case-sensitively: "Asia/Kolkata" with "off" gives the entry's fixed zone,
// while "asia/kolkata" or a null name falls back to US/Eastern, or to Etc/GMT+5 when off.
const char *Ng_ChooseTimeZone(const char *zone_name, const char *dst) {
  bool dst_on = dst == nullptr || strcmp(dst, "off") != 0;
  for (const NgTimeZone &z : kNgTimeZones) {
    if (zone_name != nullptr && strcmp(zone_name, z.name) == 0) return dst_on ? z.name : z.fixed;
  }
  return dst_on ? "US/Eastern" : "Etc/GMT+5";
}

int setMachineTimeZone(const char *zone_name, const char *dst) {
  // Only names of the table reach the link: the target is never built from the request.
  std::string target = std::string(NG_ZONEINFO_DIR) + Ng_ChooseTimeZone(zone_name, dst);
  std::string link = Ng_Host(NG_LOCALTIME);
  // An empty host path for the link counts as a failure, just like a failed replacement.
  if (link.empty() || NetFile_ReplaceSymlink(link.c_str(), target.c_str()) != 0) {
    fprintf(stderr, "[%s:%d] %s -> %s: %s\n", __FILE__, __LINE__, NG_LOCALTIME, target.c_str(),
            strerror(errno));
    return -1;
  }
  return 0;
}

// Returns 1 when ntpd printed something other than "Unknown server error" on its first line. It
// returns 0 for a null, empty or option-like server, for no output, or for that error.
int syncTimeWithNTPServer(const char *server) {
  // The server is one argument; one that starts with "-" would be read as an option.
  if (server == nullptr || server[0] == '\0' || server[0] == '-') return 0;
  const char *argv[] = {"ntpd", "-q", "-p", server, nullptr};
  char output[512] = "";
  int rc = RunArgv(argv, NG_NTP_TIMEOUT_MS, output, sizeof output);
  // A timeout is only logged; the result is still decided from whatever output was captured.
  if (rc == RUN_TIMED_OUT) {
    fprintf(stderr, "[%s:%d] ntpd: no answer within %u ms\n", __FILE__, __LINE__,
            NG_NTP_TIMEOUT_MS);
  }
  // Only the first line of output is judged, so an error text on a later line does not turn the
  // result into 0.
  char *newline = strchr(output, '\n');
  if (newline != nullptr) *newline = '\0';
  if (output[0] == '\0' || strstr(output, "Unknown server error") != nullptr) return 0;
  return 1;
}

// The active access log is rebuilt from the saved copy when that copy exists, or otherwise created
// empty. The temporary log is then created without being emptied, and the link is pointed at it.
// Every step runs even after an earlier one fails, and any failure makes the result -1.
int CreateAccesslog() {
  int rc = 0;
  std::string saved = Ng_Host(NG_ACCESS_LOG_SAVED);
  if (access(saved.c_str(), F_OK) != 0) {
    rc |= touch(NG_ACCESS_LOG);
  } else {
    std::ifstream in(saved, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // A read error on the saved log counts as a failure instead of writing a partial copy.
    rc |= in.bad() ? -1 : Ng_WriteFile(NG_ACCESS_LOG, ss.str());
  }
  rc |= touch(NG_ACCESS_TMP_LOG);
  std::string link = Ng_Host(NG_ACCESS_LOG_LINK);
  // The link's target is the camera path itself, not the host path, so it resolves on the camera.
  if (NetFile_ReplaceSymlink(link.c_str(), NG_ACCESS_TMP_LOG) != 0) {
    fprintf(stderr, "[%s:%d] %s: %s\n", __FILE__, __LINE__, NG_ACCESS_LOG_LINK, strerror(errno));
    rc = -1;
  }
  return rc == 0 ? 0 : -1;
}

int InitUpnpConfig(const char *serial, const char *mac_text) {
  std::string path = Ng_Host(NG_UPNP_CONF);
  std::unique_ptr<char[]> conf(new char[kUpnpConfMax]);
  long length = 0;
  long got = NetFile_Read(path.c_str(), conf.get(), kUpnpConfMax, &length);
  // Nothing is written when the read fails or comes back short.
  if (got < 0 || got != length) return -1;
  // Position after the sixth newline from the end (the final newline is the first).
  long keep = -1;
  int seen = 0;
  for (long i = got - 1; i >= 0; --i) {
    if (conf[i] == '\n' && ++seen == kUpnpKeptNewlines) {
      keep = i + 1;
      break;
    }
  }
  if (keep < 0) {
    fprintf(stderr, "[%s:%d] %s: fewer than %d lines, unchanged\n", __FILE__, __LINE__,
            NG_UPNP_CONF, kUpnpKeptNewlines);
    return -1;
  }
  // Both values are checked before use, so neither can inject a newline or an extra line; a
  // 10-character serial or an 11-character MAC falls back to "defaultSN" or twelve zeros.
  const char *sn = alnum_of_length(serial, 9) ? serial : "defaultSN";
  const char *mac = alnum_of_length(mac_text, 12) ? mac_text : "000000000000";
  std::string text(conf.get(), static_cast<size_t>(keep));
  // The MAC text is appended as given, case kept, after the fixed UUID prefix.
  text += std::string("uuid=13814000-8752-1052-bfff-") + mac + "\n";
  text += std::string("serial=") + sn + "\n";
  return Ng_WriteFile(NG_UPNP_CONF, text);
}

// The caller's buffer must hold NG_PASSPHRASE_MAX + 1 bytes.
int ReadPassphraseFromJSON(char *out) {
  return read_secret("SRTPassphrase", out, NG_PASSPHRASE_MAX);
}

// The caller's buffer must hold NG_STREAM_ID_MAX + 1 bytes.
int ReadStreamIdFromJSON(char *out) {
  return read_secret("SRTstrmID", out, NG_STREAM_ID_MAX);
}

// Decodes only %3D (or %3d) to '=' and %26 to '&', copying every other byte as is. The output is
// never longer than the input, so out needs strlen(in) + 1 bytes. For "%%3D" the first '%' is
// copied and the rest becomes '=', giving "%=".
void DecodeURL(char *out, const char *in) {
  if (out == nullptr || in == nullptr) return;
  char *w = out;
  for (const char *r = in; *r != '\0';) {
    // The && chain stops at the first mismatch, so a trailing "%" or "%3" never reads past the
    // terminator.
    if (r[0] == '%' && r[1] == '3' && (r[2] == 'D' || r[2] == 'd')) {
      *w++ = '=';
      r += 3;
    } else if (r[0] == '%' && r[1] == '2' && r[2] == '6') {
      *w++ = '&';
      r += 3;
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
}
