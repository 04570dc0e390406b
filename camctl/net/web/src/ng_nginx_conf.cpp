// The IP access list and the referer check inside nginx.conf, between marker comment lines.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "net/json_settings.h"
#include "net/net_file.h"
#include "net/ngutility.h"
#include "ng_internal.h"

namespace {

// Decimal number of 1..max_digits digits, all of text; -1 otherwise.
int parse_decimal(const std::string &text, size_t max_digits) {
  // Only plain digits are accepted, with no sign or spaces. Leading zeros pass ("007" is 7), and
  // max_digits keeps the value small enough for int.
  if (text.empty() || text.size() > max_digits) return -1;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The first three fields end at a dot and the last runs to the end of the text. So "1.2.3.4.5"
// fails, because "4.5" is not decimal, and an empty field fails too.
bool parse_ipv4(const std::string &text, int f[4]) {
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    size_t dot = i < 3 ? text.find('.', pos) : text.size();
    if (dot == std::string::npos) return false;
    f[i] = parse_decimal(text.substr(pos, dot - pos), 3);
    if (f[i] < 0 || f[i] > 255) return false;
    pos = dot + 1;
  }
  return true;
}

// The range text of one access-list entry, or "" when the entry is not usable.
std::string range_text(const int f[4], int p) {
  char out[64];
  auto down = [](int v, int bits) { return v - v % (1 << bits); };
  if (p == 8) {
    snprintf(out, sizeof out, "        %d.0.0.0/8", f[0]);
  } else if (p >= 9 && p <= 15) {
    snprintf(out, sizeof out, "        %d.%d.0.0/%d", f[0], down(f[1], 16 - p), p);
  } else if (p == 16) {
    snprintf(out, sizeof out, "        %d.%d.0.0/16", f[0], f[1]);
  } else if (p >= 17 && p <= 23) {
    snprintf(out, sizeof out, "        %d.%d.%d.0/%d", f[0], f[1], down(f[2], 24 - p), p);
  } else if (p == 24) {
    snprintf(out, sizeof out, "        %d.%d.%d.0/24", f[0], f[1], f[2]);
  } else if (p >= 25 && p <= 31) {
    snprintf(out, sizeof out, "        %d.%d.%d.%d/%d", f[0], f[1], f[2], down(f[3], 32 - p), p);
  } else if (p >= 32 && p <= 39) {
    snprintf(out, sizeof out, "        %d.%d.%d.%d/32", f[0], f[1], f[2], f[3]);
  } else {
    return "";
  }
  return out;
}

int put(const std::string &text, char *out, size_t size) {
  // The text needs room for its NUL. When it does not fit, -1 is returned and out is not written.
  if (text.size() >= size) return -1;
  memcpy(out, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

bool referer_name_ok(const std::string &name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Start of the marker line at marker (the character after the previous newline).
const char *line_start(const char *begin, const char *marker) {
  while (marker > begin && marker[-1] != '\n') --marker;
  return marker;
}

// First occurrence of marker at or after from that ends its line.
const char *find_marker(const char *from, const char *marker) {
  size_t n = strlen(marker);
  for (const char *p = strstr(from, marker); p != nullptr; p = strstr(p + 1, marker)) {
    // A match counts only when a newline follows it directly. The search resumes at p + 1, so a
    // longer marker such as "@AS1" on an earlier line does not hide the real one.
    if (p[n] == '\n') return p;
  }
  return nullptr;
}

struct Region {
  const char *start;
  const char *end;
  std::string text;
};

// Reads nginx.conf, replaces the given regions in order, writes it back.
int rewrite_conf(Region *regions, int count) {
  std::string path = Ng_Host(NG_NGINX_CONF);
  std::unique_ptr<char[]> conf(new char[NG_CONF_BUF_SIZE]);
  long length = 0;
  long got = NetFile_Read(path.c_str(), conf.get(), NG_CONF_BUF_SIZE, &length);
  // length differing from got means nginx.conf was larger than the buffer, and it is refused
  // rather than cut.
  if (got < 0 || length != got) {
    fprintf(stderr, "[%s:%d] %s unreadable or over %zu bytes: unchanged\n", __FILE__, __LINE__,
            NG_NGINX_CONF, NG_CONF_BUF_SIZE - 1);
    return -1;
  }
  std::unique_ptr<char[]> work(new char[NG_CONF_BUF_SIZE]);
  // Each region is replaced in the previous result, and the buffers are then swapped. Any failure
  // returns before the write, so nginx.conf changes only when every region was found and fitted.
  for (int i = 0; i < count; ++i) {
    if (Ng_ReplaceRegion(conf.get(), regions[i].start, regions[i].end, regions[i].text.c_str(),
                         work.get(), NG_CONF_BUF_SIZE) < 0) {
      fprintf(stderr, "[%s:%d] %s: markers %s/%s missing or text too long: unchanged\n", __FILE__,
              __LINE__, NG_NGINX_CONF, regions[i].start, regions[i].end);
      return -1;
    }
    std::swap(conf, work);
  }
  return Ng_WriteFile(NG_NGINX_CONF, conf.get());
}

}  // namespace

int Ng_ReplaceRegion(const char *conf, const char *start_marker, const char *end_marker,
                     const char *text, char *out, size_t size) {
  if (conf == nullptr || start_marker == nullptr || end_marker == nullptr || text == nullptr) {
    return -1;
  }
  const char *start = find_marker(conf, start_marker);
  if (start == nullptr) return -1;
  // The start-marker line, with its newline, is kept. The end marker is searched only after it.
  const char *body = start + strlen(start_marker) + 1;
  const char *end = find_marker(body, end_marker);
  if (end == nullptr) return -1;
  // The whole end-marker line is kept, along with anything before the marker on that line. For
  // example, "a\n#@AS\nold\n#@AE\n" with text T gives "a\n#@AS\nT#@AE\n".
  const char *tail = line_start(body, end);
  std::string result(conf, static_cast<size_t>(body - conf));
  result += text;
  result += tail;
  return put(result, out, size);
}

int Ng_BuildAccessList(const char *document, char *out, size_t size) {
  NgJson root = Ng_ParseText(document);
  if (!root) return -1;
  // With the function off, the region holds only "default 0" and every iplimit entry is ignored.
  if (Ng_String(root.get(), "iplimitfunc") == "off") return put("        default 0;\n", out, size);
  std::string list;
  for (int i = 1; i <= NG_IPLIMIT_COUNT; ++i) {
    char key[32];
    snprintf(key, sizeof key, "iplimit%d", i);
    std::string v = Ng_String(root.get(), key);
    size_t c1 = v.find(',');
    if (c1 == std::string::npos) continue;
    size_t c2 = v.find(',', c1 + 1);
    std::string address = v.substr(0, c1);
    std::string prefix =
        v.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    std::string action = c2 == std::string::npos ? "" : v.substr(c2 + 1);
    int f[4];
    int p = parse_decimal(prefix, 2);
    if (!parse_ipv4(address, f) || p < 0) continue;
    std::string range = range_text(f, p);
    if (range.empty()) continue;
    list += range + (action == "deny" ? " 1;\n" : " 0;\n");
  }
  // The policy "allow" gives a default of 0, and any other or missing policy gives 1.
  list += Ng_String(root.get(), "iplimitpolicy") == "allow" ? "        default 0;\n"
                                                            : "        default 1;\n";
  return put(list, out, size);
}

int Ng_BuildRefererMaps(const char *document, char *out, size_t size) {
  NgJson root = Ng_ParseText(document);
  if (!root) return -1;
  // With the check off, the region is emptied and so holds no map blocks.
  if (Ng_String(root.get(), "referercheck") == "off") return put("", out, size);
  std::string text =
      "    map $http_referer $referer_domain {\n"
      "        ~https?://(?<rfer_domain>[A-Za-z0-9.:-]+)/.* $rfer_domain;\n"
      "        default 1;\n    }\n"
      "    map $referer_domain $refererCheck {\n";
  for (int i = 1; i <= NG_REFERER_COUNT; ++i) {
    char key[32];
    snprintf(key, sizeof key, "referername%d", i);
    std::string name = Ng_String(root.get(), key);
    if (name.empty()) continue;
    snprintf(key, sizeof key, "refererport%d", i);
    int port = parse_decimal(Ng_String(root.get(), key), 5);
    // Only host-name characters reach the file: anything else could end the map block.
    if (!referer_name_ok(name) || port < 1 || port > 65535) continue;
    // Port 80 is left out of the entry. For example, name "cam.local" with port "8080" gives "
    // cam.local:8080 0;".
    text += "        " + name + (port == 80 ? "" : ":" + std::to_string(port)) + " 0;\n";
  }
  text += "        default 1;\n    }\n";
  return put(text, out, size);
}

int Ng_BuildRefererTest(const char *document, char *out, size_t size) {
  NgJson root = Ng_ParseText(document);
  if (!root) return -1;
  if (Ng_String(root.get(), "referercheck") == "off") {
    return put("        set $refererCheck 0;\n", out, size);
  }
  // Only the exact text "80" drops the port from the compared address. Any other value, missing
  // included, compares against "$server_addr:$server_port".
  const char *address =
      Ng_String(root.get(), "httpport") == "80" ? "$server_addr" : "$server_addr:$server_port";
  std::string text = std::string("        if ($referer_domain = ") + address +
                     ") {\n            set $refererCheck 0;\n        }\n";
  return put(text, out, size);
}

namespace {

// Settings document text (empty when missing or cut by the read buffer).
std::unique_ptr<char[]> settings_text() {
  std::unique_ptr<char[]> doc(new char[JSON_DOC_BUF_SIZE]);
  int length = Json_ReadIniDocument(doc.get());
  // A bad read leaves an empty text, which cJSON does not parse. The builders then return -1 and
  // nginx.conf is left alone.
  if (length <= 0 || static_cast<size_t>(length) > JSON_DOC_MAX) doc[0] = '\0';
  return doc;
}

bool build(int (*builder)(const char *, char *, size_t), const char *document, std::string *text) {
  std::unique_ptr<char[]> out(new char[NG_CONF_BUF_SIZE]);
  // Every builder writes into a buffer of nginx.conf's size, so text that would not fit there
  // fails here before the file is read.
  if (builder(document, out.get(), NG_CONF_BUF_SIZE) < 0) return false;
  *text = out.get();
  return true;
}

}  // namespace

int ConfigAccessLimitZQ() {
  std::unique_ptr<char[]> doc = settings_text();
  Region region{"@AS", "@AE", ""};
  if (!build(Ng_BuildAccessList, doc.get(), &region.text)) return -1;
  return rewrite_conf(&region, 1);
}

int ConfigRefererCheckZQ() {
  std::unique_ptr<char[]> doc = settings_text();
  Region regions[2] = {{"@RS1", "@RE1", ""}, {"@RS2", "@RE2", ""}};
  // Both texts are built before nginx.conf is read. Both regions are replaced in one rewrite, so
  // either both change or neither does.
  if (!build(Ng_BuildRefererMaps, doc.get(), &regions[0].text) ||
      !build(Ng_BuildRefererTest, doc.get(), &regions[1].text)) {
    return -1;
  }
  return rewrite_conf(regions, 2);
}
