#include "tests/freedos/freedos.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/e2e_support.h"

namespace fs = std::filesystem;

namespace freedos {

namespace {

// BREAK=ON: DOS looks for Ctrl-C at every call, not only at console I/O.
// No CTTY: the console stays the keyboard and the screen, so that typed keys
// and Ctrl-C reach it; the batch writes its results to COM1, which QEMU
// writes to the log at once.
constexpr char kConfig[] =
    "FILES=20\r\nBUFFERS=20\r\nBREAK=ON\r\nSHELL=A:\\COMMAND.COM /E:2048 /P\r\n";
constexpr char kAutoexec[] =
    "@ECHO OFF\r\nECHO BOOTED > COM1\r\nC:\r\nCALL C:\\RUNALL.BAT\r\nA:\\OFF.COM\r\n";

// The partition starts on the second track, as DOS's own FDISK puts it.
constexpr unsigned kHeads = 16, kSectors = 63, kFirstSector = 63;

fs::path Image() {
  if (const char* p = std::getenv("SFX_FREEDOS_IMAGE"); p != nullptr && *p != '\0') return p;
  return fs::path(SFX_SOURCE_DIR) / ".." / "shared" / "freedos" / "freedos144.img";
}

std::string Partition(const fs::path& image) {
  return image.string() + "@@" + std::to_string(kFirstSector * 512);
}

// Runs an mtools program; throws when it fails.
void Tool(std::vector<std::string> argv) {
  argv[0] = dosbatch::OnPath(argv[0]);
  const auto r = e2e::Run(argv, "", fs::current_path());
  if (r.exitCode != 0) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    throw std::runtime_error(line + "failed: " + r.err);
  }
}

// A disk of whole cylinders with one primary partition behind a master boot
// record, formatted by mtools, holding a copy of drive.tree.
void MakeDisk(const fs::path& image, const Drive& drive) {
  const unsigned partition = drive.kib * 2;
  const unsigned cylinder = kHeads * kSectors;
  const unsigned total = (kFirstSector + partition + cylinder - 1) / cylinder * cylinder;
  const bool fat16 = drive.kib >= 8192;
  std::vector<std::uint8_t> mbr(512);
  auto chs = [&](unsigned lba, std::uint8_t* at) {
    const unsigned c = lba / cylinder, h = lba / kSectors % kHeads, s = lba % kSectors + 1;
    at[0] = static_cast<std::uint8_t>(h);
    at[1] = static_cast<std::uint8_t>(s | (c >> 2 & 0xC0));
    at[2] = static_cast<std::uint8_t>(c);
  };
  std::uint8_t* e = &mbr[446];
  e[0] = 0x80;
  chs(kFirstSector, e + 1);
  e[4] = fat16 ? 0x04 : 0x01;  // FAT16 below 32 MiB, FAT12
  chs(kFirstSector + partition - 1, e + 5);
  for (int i = 0; i < 4; ++i) {
    e[8 + i] = static_cast<std::uint8_t>(kFirstSector >> (8 * i));
    e[12 + i] = static_cast<std::uint8_t>(partition >> (8 * i));
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  e2e::WriteBytes(image, mbr);
  fs::resize_file(image, std::uintmax_t{total} * 512);
  std::vector<std::string> format{"mformat", "-i", Partition(image), "-T", std::to_string(partition),
                                  "-h", std::to_string(kHeads), "-s", std::to_string(kSectors),
                                  "-H", std::to_string(kFirstSector)};
  if (fat16) format.insert(format.end(), {"-c", "4"});
  format.push_back("::");
  Tool(format);
  std::vector<std::string> copy{"mcopy", "-s", "-m", "-o", "-i", Partition(image)};
  for (const auto& f : fs::directory_iterator(drive.tree)) copy.push_back(f.path().string());
  if (copy.size() > 6) {
    copy.push_back("::/");
    Tool(copy);
  }
}

std::string Crlf(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c == '\n') s += '\r';
    s += c;
  }
  return s;
}

// The monitor's name of the key that types c.
std::string KeyName(const std::string& key) {
  if (key == "^C") return "ctrl-c";
  if (key == "^Break") return "ctrl-pause";
  const char c = key[0];
  if (c >= 'a' && c <= 'z') return std::string(1, c);
  if (c >= 'A' && c <= 'Z') return "shift-" + std::string(1, static_cast<char>(c - 'A' + 'a'));
  if (c >= '0' && c <= '9') return std::string(1, c);
  if (c == '\r') return "ret";
  if (c == ' ') return "spc";
  throw std::runtime_error("no key types " + key);
}

// The batch marks the start of a command whose keys are typed.
std::vector<std::string> Typing(const dosbatch::Entry& e) { return {"ECHO KEYS " + e.id + " > COM1"}; }

// One boot: QEMU with the monitor on its standard input, watched through
// the serial log.  Gives the log.
std::string Boot(const Machine& m, const std::vector<fs::path>& disks, const fs::path& floppy) {
  const fs::path log = m.dir / "serial.log";
  fs::remove(log);
  std::vector<std::string> argv{dosbatch::OnPath("qemu-system-i386"), "-accel", "tcg", "-m", "16",
                                "-display", "none", "-no-reboot", "-boot", "a",
                                "-drive", "file=" + floppy.string() + ",if=floppy,format=raw"};
  for (std::size_t i = 0; i < disks.size(); ++i) {
    argv.insert(argv.end(), {"-drive", "file=" + disks[i].string() + ",if=ide,index=" +
                                           std::to_string(i) + ",format=raw"});
  }
  argv.insert(argv.end(), {"-serial", "file:" + log.string(), "-device",
                           "isa-debug-exit,iobase=0x501,iosize=1", "-monitor", "stdio"});
  // Other threads boot and run tools meanwhile: the child calls nothing
  // but exec and the calls before it that need no memory, and the pipe
  // is no other child's.  A monitor gone with QEMU refuses writes quietly.
  signal(SIGPIPE, SIG_IGN);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int monitor[2];
  if (pipe2(monitor, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(monitor[0], 0);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  close(monitor[0]);
  std::map<std::string, const dosbatch::Entry*> typed;
  for (const auto& e : m.entries) {
    if (!e.typed.empty()) typed[e.id] = &e;
  }
  using Clock = std::chrono::steady_clock;
  auto quietSince = Clock::now();
  std::string text;
  std::set<std::string> sent;
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    const std::string now = e2e::ReadText(log);
    if (now.size() != text.size()) {
      text = now;
      quietSince = Clock::now();
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string mark, id;
        if (!(words >> mark >> id) || mark != "KEYS" || !typed.count(id) || sent.count(id)) continue;
        sent.insert(id);
        const dosbatch::Entry& e = *typed[id];
        std::this_thread::sleep_for(std::chrono::milliseconds(e.typedAfterMs));
        for (const auto& k : e.typed) {
          const std::string command = "sendkey " + KeyName(k) + "\n";
          [[maybe_unused]] ssize_t ignored = write(monitor[1], command.data(), command.size());
          // The BIOS empties the keyboard buffer on Ctrl-Break: what follows
          // a break waits until DOS has taken it.
          if (k[0] == '^') std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
      }
    }
    // Booting says nothing on the serial port: it has a minute.
    if (Clock::now() - quietSince > std::chrono::seconds(text.empty() ? 60 : m.quietSeconds)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close(monitor[1]);
  return e2e::ReadText(log);
}

}  // namespace

std::string Missing() {
  std::string missing;
  if (!fs::exists(Image())) {
    missing += "no FreeDOS boot floppy at " + Image().string() +
               " (set SFX_FREEDOS_IMAGE to one: a 1.44 MB FreeDOS boot disk)";
  }
  if (dosbatch::OnPath("qemu-system-i386").empty()) {
    missing += std::string(missing.empty() ? "" : "; ") +
               "qemu-system-i386 is not installed (Debian: apt-get install qemu-system-x86)";
  }
  if (dosbatch::OnPath("mcopy").empty() || dosbatch::OnPath("mformat").empty()) {
    missing += std::string(missing.empty() ? "" : "; ") +
               "mtools is not installed (Debian: apt-get install mtools)";
  }
  return missing;
}

std::map<std::string, dosbatch::Outcome> Run(Machine& m) {
  fs::create_directories(m.dir);
  const fs::path floppy = m.dir / "A.IMG";
  fs::copy_file(Image(), floppy, fs::copy_options::overwrite_existing);
  fs::permissions(floppy, fs::perms::owner_read | fs::perms::owner_write);
  e2e::WriteText(m.dir / "CONFIG.SYS", kConfig);
  e2e::WriteText(m.dir / "AUTOEXEC.BAT", kAutoexec);
  fs::copy_file(fs::path(SFX_DOS_HELPERS) / "OFF.COM", m.dir / "OFF.COM",
                fs::copy_options::overwrite_existing);
  Tool({"mcopy", "-o", "-i", floppy.string(), (m.dir / "CONFIG.SYS").string(),
        (m.dir / "AUTOEXEC.BAT").string(), (m.dir / "OFF.COM").string(), "::/"});
  std::vector<fs::path> disks;
  for (std::size_t i = 0; i < m.drives.size(); ++i) {
    disks.push_back(m.dir / (std::string(1, static_cast<char>('C' + i)) + ".IMG"));
    MakeDisk(disks.back(), m.drives[i]);
  }
  const auto outcomes = dosbatch::RunInStarts(m.entries, [&](std::size_t from) {
    const fs::path bat = m.dir / "RUNALL.BAT";
    e2e::WriteText(bat, Crlf(dosbatch::Script(m.entries, from, "> COM1", Typing)));
    Tool({"mcopy", "-o", "-i", Partition(disks[0]), bat.string(), "::/"});
    return Boot(m, disks, floppy);
  });
  for (std::size_t i = 0; i < m.drives.size(); ++i) {
    Drive& d = m.drives[i];
    d.back = m.dir / ("READ-" + std::string(1, static_cast<char>('C' + i)));
    fs::remove_all(d.back);
    fs::create_directories(d.back);
    // (An empty disk has nothing to copy, which mcopy calls a failure.)
    e2e::Run({dosbatch::OnPath("mcopy"), "-s", "-m", "-n", "-i", Partition(disks[i]), "::/*",
              d.back.string() + "/"}, "", m.dir);
  }
  return outcomes;
}

std::vector<std::map<std::string, dosbatch::Outcome>> RunAll(std::vector<Machine>& machines) {
  std::vector<std::map<std::string, dosbatch::Outcome>> outcomes(machines.size());
  std::vector<std::exception_ptr> errors(machines.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < machines.size(); ++i) {
    threads.emplace_back([&, i] {
      try {
        outcomes[i] = Run(machines[i]);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  return outcomes;
}

}  // namespace freedos
