// Web-server utility library: turns the web settings document into nginx's digest password
// files, IP access list and referer check, prepares the access log and the UPnP daemon's
// identity, sets the time zone, synchronises the clock once, and reads the SRT secrets.
//
// Every file is written with the safe replacement of net_file.h and only after the settings
// document parsed; no value from the document ever passes through a command interpreter.
// Results: 0 success, -1 failure (files unchanged), unless stated otherwise.
#pragma once

#include <stddef.h>

constexpr const char *NG_HTDIGEST_ALL = "/etc/nginx/htdigestAll";
constexpr const char *NG_HTDIGEST_ADMIN_FULL = "/etc/nginx/htdigestAdmin_Full";
constexpr const char *NG_HTDIGEST_ADMIN_ONLY = "/etc/nginx/htdigestAdminOnly";
constexpr const char *NG_FASTCGI_PARAMS = "/etc/nginx/fastcgi_params";
constexpr const char *NG_NGINX_CONF = "/etc/nginx/nginx.conf";
constexpr const char *NG_UPNP_CONF = "/etc/miniupnpd/miniupnpd.conf";
constexpr const char *NG_ACCESS_LOG = "/var/log/nginx/accesslog.log";
constexpr const char *NG_ACCESS_TMP_LOG = "/var/log/nginx/accesstmp.log";
constexpr const char *NG_ACCESS_LOG_SAVED = "/media/orvane/NF3/ACCLOG.LOG";
constexpr const char *NG_ACCESS_LOG_LINK = "/var/wwwzq/accesslog.dat";
constexpr const char *NG_LOCALTIME = "/etc/localtime";
constexpr const char *NG_ZONEINFO_DIR = "/usr/share/zoneinfo/";
constexpr const char *NG_DIGEST_REALM = "Secure";

constexpr int NG_ACCOUNT_COUNT = 16;
constexpr int NG_IPLIMIT_COUNT = 10;
constexpr int NG_REFERER_COUNT = 10;
constexpr size_t NG_CONF_BUF_SIZE = 12800;    // nginx.conf is handled whole in this size
constexpr size_t NG_FASTCGI_BUF_SIZE = 2048;  // fastcgi_params likewise
constexpr size_t NG_PASSPHRASE_MAX = 127;
constexpr size_t NG_STREAM_ID_MAX = 511;
constexpr unsigned NG_NTP_TIMEOUT_MS = 15000;  // one query of the time server

// Digest files of the accounts "user%d"/"passwd%d"/"authority%d" 1..16: authority "0" → all
// three files, "1" → All and Admin_Full, "2" → All only. All three files are rewritten each
// time (a file without entries is emptied), so a demoted or removed account loses its access.
int ProduceHtFileFromJSON();
// Appends the FastCGI authorisation parameter line to fastcgi_params once.
int AddFCGIParamForDigestAuth();
// Rewrites the IP access list between the "@AS"/"@AE" marker lines of nginx.conf.
int ConfigAccessLimitZQ();
// Rewrites the referer maps ("@RS1"/"@RE1") and test ("@RS2"/"@RE2") of nginx.conf.
int ConfigRefererCheckZQ();
// Access log: the saved log (or an empty file), the temporary log and the web pages' link.
int CreateAccesslog();
// UPnP identity lines after the sixth newline from the end of the daemon's configuration.
int InitUpnpConfig(const char *serial, const char *mac_text);
// /etc/localtime → the zone of zone_name (daylight saving unless dst is "off").
int setMachineTimeZone(const char *zone_name, const char *dst);
// One query of ntpd against server: 1 when it answered, 0 when not (or not recognised).
int syncTimeWithNTPServer(const char *server);
// "SRTPassphrase" (at most 127 characters) / "SRTstrmID" (at most 511) into out, which holds
// one more byte. 0 when a value was read.
int ReadPassphraseFromJSON(char *out);
int ReadStreamIdFromJSON(char *out);
// URL decoding of "%3D"/"%3d" to "=" and "%26" to "&" into out (zeroed, at least as long as in).
void DecodeURL(char *out, const char *in);

// ---- Pieces, for the writers above and their tests ---------------------------------------------

// The zone /etc/localtime points at for a name and a daylight-saving setting.
const char *Ng_ChooseTimeZone(const char *zone_name, const char *dst);
// Number of names of the time-zone table and the name at index i.
int Ng_TimeZoneCount();
const char *Ng_TimeZoneName(int i);

// Text of the access list / the two referer regions from a parsed settings document text.
// Return the length written into out (size bytes), or -1 when the document does not parse or
// the text does not fit.
int Ng_BuildAccessList(const char *document, char *out, size_t size);
int Ng_BuildRefererMaps(const char *document, char *out, size_t size);
int Ng_BuildRefererTest(const char *document, char *out, size_t size);

// Replaces the text between the start-marker line and the end-marker line of conf (a
// NUL-terminated text) with text, into out (size bytes). The start marker counts only when its
// line ends right after it; the end marker is the first such line after it, replaced from the
// start of its line. -1 when a marker is missing or the result does not fit.
int Ng_ReplaceRegion(const char *conf, const char *start_marker, const char *end_marker,
                     const char *text, char *out, size_t size);

// Lower-case hexadecimal MD5 of text into out (33 bytes).
void Ng_Md5Hex(const char *text, char *out);
