/*
 * Turns the command line and list files into a LaunchConfig. ParseArgs sets single-value flags at
 * once and queues every other --kind value pair in order. Once --run-dir is known, it replays that
 * queue, expanding @BUILD@, @SRC@ and @RUN@ and reading --list files, whose lines are more kind
 * value pairs, through the same AddItem. AddItem splits a value into words and files it as a bin,
 * a program to start, a file to wait for or an install. Each program gets a log name unique across
 * all three program lists.
 */
#include "launch_config.h"

#include <cstdlib>
#include <map>

#include "proc_util.h"

namespace camsim {

const char *Usage() {
  return "usage: camsim --run-dir DIR [options]\n"
         "  --index N            camera number on its LAN (address .10+N, default 1)\n"
         "  --join RUN_DIR       join the LAN of the camera running in RUN_DIR\n"
         "  --keep-flash         keep DIR/flash from earlier runs and after this one\n"
         "  --bin PATH           put program PATH on the sandbox's PATH by its name (a later\n"
         "                       --bin of the same name replaces it)\n"
         "  --emulator \"ARGV\"    run the --bin programs built for another machine through\n"
         "                       this qemu-user command, e.g. \"qemu-arm -L /\"\n"
         "  --devsim \"ARGV\"      start a device model (before peers)\n"
         "  --peer \"ARGV\"        start an outside-process stand-in (before the camera)\n"
         "  --start \"ARGV\"       start a camera program (in order, after peers)\n"
         "  --start-sh \"CMD\"     start /bin/sh -c CMD as a camera program\n"
         "  --wait-file PATH     wait for PATH (inside) before starting camera programs\n"
         "  --list FILE          read more of the above from FILE\n"
         "  --build-dir DIR      value of @BUILD@ in program lines\n"
         "  --source-dir DIR     value of @SRC@ in program lines\n"
         "  --on-reboot boot|off      what a reboot call does (default boot)\n"
         "  --on-power-cut boot|off   what a killed first process does (default off)\n"
         "  --eth0 static|boot   eth0 addressed by the launcher (default), or left down with\n"
         "                       the boot loader's MAC for the camera to set up\n"
         "  --dhcp               a DHCP server on the LAN (one per LAN); implies --eth0 boot\n"
         "  --lease-time S       lease time of that server (default 3600)\n"
         "  --mac XX:XX:XX:XX:XX:XX   MAC of a fresh EEPROM (default from LAN and index)\n";
}

// Every occurrence of each variable is replaced with the configured value (empty when not given),
// e.g. "@BUILD@/bin/x" with build dir /b becomes "/b/bin/x".
static std::string Substitute(std::string s, const LaunchConfig &cfg) {
  const std::map<std::string, std::string> vars = {
      {"@BUILD@", cfg.build_dir}, {"@SRC@", cfg.source_dir}, {"@RUN@", cfg.run_dir}};
  for (const auto &[k, v] : vars) {
    size_t p;
    while ((p = s.find(k)) != std::string::npos) s.replace(p, k.size(), v);
  }
  return s;
}

// "/usr/bin/foo" gives "foo"; a path without '/' is returned whole.
static std::string BaseName(const std::string &p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// Gives each program a log name of its own: "jpegsnap", then "jpegsnap.2", ...
static void AddProgram(std::vector<ProgramSpec> *list, std::vector<std::string> argv,
                       LaunchConfig *cfg) {
  ProgramSpec p;
  p.argv = std::move(argv);
  std::string base = BaseName(p.argv[0]);
  // A shell program is named after its command's first word, e.g. {"/bin/sh", "-c", "jpegsnap -q"}
  // gives "sh-jpegsnap".
  if (base == "sh" && p.argv.size() >= 3) base = "sh-" + BaseName(SplitWords(p.argv[2])[0]);
  std::string name = base;
  int n = 1;
  // Names are checked across devsim, peers and cameras, and "sandbox" and "launcher" are reserved.
  // A second "jpegsnap" becomes "jpegsnap.2" and a third "jpegsnap.3".
  auto taken = [&](const std::string &nm) {
    for (auto *l : {&cfg->devsim, &cfg->peers, &cfg->cameras})
      for (const auto &q : *l)
        if (q.log_name == nm) return true;
    return nm == "sandbox" || nm == "launcher";
  };
  while (taken(name)) name = base + "." + std::to_string(++n);
  p.log_name = name;
  list->push_back(std::move(p));
}

static bool AddItem(const std::string &kind, const std::string &value, LaunchConfig *cfg,
                    std::string *err) {
  // Substitution runs before splitting, with the directories as ParseArgs has set them by the time
  // its queue is replayed, so flag order on the command line does not matter.
  std::string v = Substitute(value, *cfg);
  std::vector<std::string> words = SplitWords(v);
  if (words.empty()) {
    *err = "empty value for " + kind;
    return false;
  }
  if (kind == "bin") {
    const std::string name = BaseName(words[0]);
    // A later bin with the same base name replaces the earlier one, e.g. /a/ftp then /b/ftp leaves
    // only /b/ftp, at the end of the list.
    std::erase_if(cfg->bins, [&](const std::string &b) { return BaseName(b) == name; });
    cfg->bins.push_back(words[0]);
  } else if (kind == "devsim") {
    AddProgram(&cfg->devsim, words, cfg);
  } else if (kind == "peer") {
    AddProgram(&cfg->peers, words, cfg);
  } else if (kind == "start") {
    AddProgram(&cfg->cameras, words, cfg);
  } else if (kind == "start-sh") {
    // The whole substituted value becomes one argument of sh -c, not its split words.
    AddProgram(&cfg->cameras, {"/bin/sh", "-c", v}, cfg);
  } else if (kind == "wait-file") {
    // Only the first word is kept.
    cfg->wait_files.push_back(words[0]);
  } else if (kind == "install") {
    // Needs exactly two words, the second starting with '/'.
    if (words.size() != 2 || words[1].empty() || words[1][0] != '/') {
      *err = "install needs a host file and an absolute camera path";
      return false;
    }
    cfg->installs.emplace_back(words[0], words[1]);
  } else {
    *err = "unknown kind: " + kind;
    return false;
  }
  return true;
}

bool ReadListFile(const std::string &path, LaunchConfig *cfg, std::string *err) {
  std::string text;
  if (!ReadFile(path, &text)) {
    *err = "cannot read list file " + path;
    return false;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    // A '#' anywhere in the line starts a comment, even inside quotes.
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::vector<std::string> words = SplitWords(line);
    if (words.empty()) continue;
    // The value is the rest of the line after the kind word, split again by AddItem. A "list" line
    // in a list file is rejected as an unknown kind, so lists do not nest.
    size_t start = line.find(words[0]) + words[0].size();
    if (!AddItem(words[0], line.substr(start), cfg, err)) return false;
  }
  return true;
}

bool ParseArgs(int argc, char **argv, LaunchConfig *cfg, std::string *err) {
  std::vector<std::pair<std::string, std::string>> items;  // kept in order; lists read last
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string *out) {
      if (i + 1 >= argc) {
        *err = "missing value for " + a;
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    // Flags without a value are handled before value() consumes the next argument.
    if (a == "--keep-flash") {
      cfg->keep_flash = true;
    } else if (a == "--dhcp") {
      cfg->dhcp_server = true;
      cfg->eth0_boot = true;
    } else if (a == "--help" || a == "-h") {
      *err = "";
      return false;
    } else if (!value(&v)) {
      return false;
    } else if (a == "--run-dir") {
      cfg->run_dir = v;
    } else if (a == "--join") {
      cfg->join_run_dir = v;
    } else if (a == "--emulator") {
      cfg->emulator = SplitWords(v);
    } else if (a == "--build-dir") {
      cfg->build_dir = v;
    } else if (a == "--source-dir") {
      cfg->source_dir = v;
    } else if (a == "--index") {
      cfg->index = atoi(v.c_str());
      if (cfg->index < 1 || cfg->index > 200) {
        *err = "--index must be 1..200";
        return false;
      }
    } else if (a == "--eth0") {
      if (v != "static" && v != "boot") {
        *err = "--eth0 takes static or boot";
        return false;
      }
      // Once boot is set it stays set, so --dhcp followed by --eth0 static still gives boot.
      cfg->eth0_boot = cfg->eth0_boot || v == "boot";
    } else if (a == "--lease-time") {
      cfg->lease_time_s = atoi(v.c_str());
      if (cfg->lease_time_s < 10) {
        *err = "--lease-time must be at least 10 seconds";
        return false;
      }
    } else if (a == "--mac") {
      cfg->mac = v;
    } else if (a == "--on-reboot" || a == "--on-power-cut") {
      if (v != "boot" && v != "off") {
        *err = a + " takes boot or off";
        return false;
      }
      (a == "--on-reboot" ? cfg->reboot_boots_again : cfg->power_cut_boots_again) = v == "boot";
    } else if (a.rfind("--", 0) == 0) {
      items.emplace_back(a.substr(2), v);
    } else {
      *err = "unexpected argument " + a;
      return false;
    }
  }
  // Example of the trimming that follows: "/tmp/r/" becomes "/tmp/r", while "/" stays "/".
  if (cfg->run_dir.empty() || cfg->run_dir[0] != '/') {
    *err = "--run-dir must be an absolute path";
    return false;
  }
  while (cfg->run_dir.size() > 1 && cfg->run_dir.back() == '/') cfg->run_dir.pop_back();
  for (const auto &[k, v] : items) {
    if (k == "list") {
      // The list path is substituted too, and its items are added at the list's place in the
      // queue.
      if (!ReadListFile(Substitute(v, *cfg), cfg, err)) return false;
    } else if (!AddItem(k, v, cfg, err)) {
      return false;
    }
  }
  return true;
}

}  // namespace camsim
