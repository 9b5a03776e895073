// Damage sweeps: a small archive per method (several members, a stored path,
// comments) cut at every point and hit by thousands of bit flips and
// multi-byte damages.  Each damaged file is extracted by the stub's own code
// in this process (over the host's DOS layer) and tested by `sfxbuild test`:
// nothing is written outside the destination, no damaged member is kept
// (a CRC-16 collision is the only excuse, and is counted), and test reports
// a failure for every member the stub found damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "console/console.h"
#include "extract/output.h"
#include "method10/encoder.h"
#include "method11/encoder.h"
#include "startup/command_line.h"
#include "tests/archive_writer.h"
#include "tests/e2e_support.h"
#include "builder/inspect.h"
#include "builder/report.h"

namespace fs = std::filesystem;
using testarc::Archive;
using testarc::Bytes;

namespace {

testarc::Member Member(std::uint8_t method, const std::string& name, const std::string& text) {
  testarc::Member m;
  m.name = name;
  m.method = method;
  m.expanded = testarc::ToBytes(text);
  if (method == 10) m.data = method10::Compress(m.expanded);
  if (method == 11) m.data = method11::Compress(m.expanded);
  if (method == 2) m.data = m.expanded;
  return m;
}

// The members by the path they are written under, and their bytes.
std::map<std::string, std::string> g_originals;

Bytes SweepArchive(std::uint8_t method) {
  std::string text, noise, runs;
  for (int i = 0; i < 60; ++i) text += "line " + std::to_string(i * 7 % 23) + " of the member\r\n";
  std::mt19937 rng(method);
  for (int i = 0; i < 400; ++i) noise.push_back(static_cast<char>(rng()));
  for (int i = 0; i < 12; ++i) runs.append(40 + i, static_cast<char>(i % 2 ? 0x90 : 'r'));
  Archive a;
  a.members = {Member(method, "A.TXT", text), Member(method, "B.BIN", noise), Member(method, "C.TXT", runs)};
  a.records = {testarc::Comment(0, "sweep"), testarc::Path(2, "SUB\\"), testarc::Comment(3, "third")};
  g_originals = {{"A.TXT", text}, {"SUB/B.BIN", noise}, {"C.TXT", runs}};
  return a.Build();
}

struct Counts {
  unsigned runs = 0;
  unsigned damagedMembers = 0;  // members the stub found damaged
  unsigned collisions = 0;      // kept with bytes that are no member's
};

class DamageSweep : public ::testing::Test {
 protected:
  e2e::TempDir dir;

  // The members the stub reported as damaged ("CRC mismatch"), by the path
  // it showed below the destination.
  std::set<std::string> Extract(const fs::path& file, const std::string& destination) {
    std::set<std::string> damaged;
    sfxbuild::WalkCallbacks cb;
    cb.message = [&](const std::string& line) {
      const std::string expanding = "Expanding " + destination;
      if (line.rfind(expanding, 0) == 0 && line.find(kTextCrcMismatch) != std::string::npos) {
        damaged.insert(line.substr(expanding.size(), line.find(" \xB0") - expanding.size()));
      }
    };
    cb.member = [&](const sfxbuild::MemberView&) {
      UseStoredPaths = 1;
      AlwaysOverwrite = 1;
      ExtractMember(destination.c_str());
      return true;
    };
    sfxbuild::WalkArchive(file, 0, cb);
    return damaged;
  }

  // The members `sfxbuild test` reports as damaged.
  static std::set<std::string> Tested(const fs::path& file) {
    std::ostringstream out, err;
    sfxbuild::TestArchive(file, out, err);
    std::set<std::string> damaged;
    std::istringstream lines(out.str());
    const std::string mark = "  CRC mismatch, file damaged.";
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find(mark);
      if (at != std::string::npos && at + mark.size() == line.size()) damaged.insert(line.substr(0, at));
    }
    return damaged;
  }

  void Check(const Bytes& damagedArchive, const std::string& what, Counts* counts) {
    ++counts->runs;
    const fs::path file = dir / "sweep.arc";
    e2e::WriteBytes(file, damagedArchive);
    fs::remove_all(dir / "d");
    fs::create_directory(dir / "d");
    const std::string destination = (dir / "d").string() + "/";
    const std::set<std::string> damaged = Extract(file, destination);
    counts->damagedMembers += static_cast<unsigned>(damaged.size());

    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      const fs::path rel = fs::relative(e.path(), dir.path());
      if (rel == "sweep.arc" || rel == "d") continue;
      ASSERT_EQ(*rel.begin(), "d") << what << ": written outside the destination: " << rel;
      if (!e.is_regular_file()) continue;
      const std::string bytes = e2e::ReadText(e.path());
      bool someMember = false;
      for (const auto& [path, text] : g_originals) someMember = someMember || bytes == text;
      if (!someMember) ++counts->collisions;
    }
    const std::set<std::string> tested = Tested(file);
    for (const std::string& m : damaged) {
      EXPECT_TRUE(tested.count(m)) << what << ": test passes " << m << ", which the stub found damaged";
    }
  }

  void Sweep(std::uint8_t method) {
    const Bytes good = SweepArchive(method);
    Counts counts;
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
      Check(Bytes(good.begin(), good.begin() + static_cast<long>(cut)), "cut at " + std::to_string(cut),
            &counts);
      if (HasFatalFailure()) return;
    }
    std::mt19937 rng(1000 + method);
    for (int flip = 0; flip < 2000; ++flip) {
      Bytes b = good;
      const std::size_t bit = rng() % (b.size() * 8);
      b[bit / 8] = static_cast<std::uint8_t>(b[bit / 8] ^ (1u << (bit % 8)));
      Check(b, "bit " + std::to_string(bit), &counts);
      if (HasFatalFailure()) return;
    }
    for (int round = 0; round < 500; ++round) {
      Bytes b = good;
      const std::size_t at = rng() % b.size();
      const std::size_t n = 2 + rng() % 16;
      for (std::size_t i = at; i < at + n && i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(rng());
      Check(b, "bytes at " + std::to_string(at), &counts);
      if (HasFatalFailure()) return;
    }
    // The collisions of a 16-bit check over a few thousand damaged members.
    EXPECT_LT(counts.collisions, counts.runs / 100 + 3);
    std::cout << "[ sweep    ] method " << unsigned{method} << ": " << counts.runs << " files, "
              << counts.damagedMembers << " damaged members found, " << counts.collisions
              << " kept with a matching CRC\n";
  }
};

TEST_F(DamageSweep, Stored) { Sweep(2); }
TEST_F(DamageSweep, Method10) { Sweep(10); }
TEST_F(DamageSweep, Method11) { Sweep(11); }

}  // namespace
