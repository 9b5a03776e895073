// The builder's command-line table against what its command-line readers
// accept: an option the table shows is one the command takes, and one it
// does not show is refused as unknown.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "builder/cli_table.h"
#include "builder/command_line.h"

namespace {

namespace cli = sfxbuild::cli;

struct Outcome {
  std::optional<int> status;
  std::string err;
};

template <typename Request>
std::optional<int> ReadInto(std::optional<int> (*read)(const std::vector<std::string>&, Request&),
                            std::vector<std::string> args, const std::vector<std::string>& operands) {
  Request request;
  args.insert(args.end(), operands.begin(), operands.end());
  return read(args, request);
}

// ARGS read by COMMAND's reader, with operands enough behind them.
Outcome Read(cli::Command command, const std::vector<std::string>& args) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  Outcome o;
  switch (command) {
    case cli::kCreate: o.status = ReadInto(cli::ReadCreate, args, {"OUT.EXE", "file"}); break;
    case cli::kAttach: o.status = ReadInto(cli::ReadAttach, args, {"OUT.EXE", "archive"}); break;
    case cli::kList: o.status = ReadInto(cli::ReadList, args, {"FILE"}); break;
    case cli::kTest: o.status = ReadInto(cli::ReadTest, args, {"FILE"}); break;
    case cli::kExtract: o.status = ReadInto(cli::ReadExtract, args, {"FILE"}); break;
  }
  testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

// A value each option takes.
std::string ValueFor(const cli::Option& o) {
  if (o.longName == "--method") return "11";
  if (o.longName == "--jobs") return "2";
  if (o.longName == "--member-comment") return "file=text";
  return "x";
}

std::vector<std::string> NamesOf(const cli::Option& o) {
  std::vector<std::string> names;
  if (!o.shortName.empty()) names.emplace_back(o.shortName);
  if (!o.longName.empty()) names.emplace_back(o.longName);
  return names;
}

TEST(CliTable, EveryOptionShownIsTakenByItsCommands) {
  for (const cli::CommandInfo& c : cli::Commands()) {
    for (const cli::Option& o : cli::Options()) {
      if ((o.commands & c.bit) == 0) continue;
      for (const std::string& name : NamesOf(o)) {
        std::vector<std::string> args = {name};
        if (o.TakesValue()) args.push_back(ValueFor(o));
        const Outcome r = Read(c.bit, args);
        EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << c.name << " " << name << ": " << r.err;
        // Alone it is good, but for the one option that needs another.
        if (name != "--raw-comment") {
          EXPECT_FALSE(r.status) << c.name << " " << name << ": " << r.err;
        }
        // A flag refuses a value; an option with a value needs one.
        if (!o.TakesValue() && !o.longName.empty() && name == o.longName) {
          const Outcome given = Read(c.bit, {name + "=x"});
          EXPECT_EQ(given.status, 2) << c.name << " " << name;
          EXPECT_NE(given.err.find(name + " takes no value"), std::string::npos) << given.err;
        }
      }
    }
  }
}

// The long names of every command, and every short name there could be.
TEST(CliTable, EveryOptionNotShownIsRefusedAsUnknown) {
  std::vector<std::string> names = {"-@"};
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    names.push_back({'-', letter});
    names.push_back({'-', static_cast<char>(letter - 'a' + 'A')});
  }
  for (const cli::Option& o : cli::Options()) {
    if (!o.longName.empty()) names.emplace_back(o.longName);
  }
  for (const cli::CommandInfo& c : cli::Commands()) {
    if (c.bit == cli::kTest) continue;  // no options at all: FILE alone
    for (const std::string& name : names) {
      if (cli::IsFlag(c.bit, name) || cli::FindOption(c.bit, name) != nullptr) continue;
      const Outcome r = Read(c.bit, {name});
      EXPECT_EQ(r.status, 2) << c.name << " " << name;
      EXPECT_NE(r.err.find(std::string(c.name) + ": unknown option " + name), std::string::npos)
          << c.name << " " << name << ": " << r.err;
    }
  }
}

TEST(CliTable, SynopsesNameOnlyTheirCommandsOptions) {
  for (const cli::CommandInfo& c : cli::Commands()) {
    std::string word;
    for (const char ch : std::string(c.synopsis) + " ") {
      if (ch != ' ' && ch != '[' && ch != ']' && ch != '|') {
        word += ch;
        continue;
      }
      if (word.starts_with("-")) {
        EXPECT_NE(cli::FindOption(c.bit, word), nullptr) << c.name << ": " << word;
      }
      word.clear();
    }
  }
}

}  // namespace
