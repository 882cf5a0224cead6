/*
 * Drives the command-line tool as a child process, bare or under strace, and compares the disk
 * afterwards with states computed up front. The constructor builds the old, new and newer contents
 * of both the configuration file and the change log, then has ResetState put the old pair on disk.
 * Each run builds its arguments from the same paths, so a test that runs the tool again from the
 * old state calls ResetState in between. The leftover queries serve both the cleanup and the final
 * check.
 */
#include "tool_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace addline::test {

std::vector<TracedCall> ParseTrace(const std::string& path) {
  std::vector<TracedCall> calls;
  std::map<std::string, int> seen;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t paren = line.find('(');
    if (paren == std::string::npos || line.compare(0, 3, "+++") == 0 ||
        line.compare(0, 3, "---") == 0) {
      continue;
    }
    const std::string name = line.substr(0, paren);
    // The map starts a new name at 0 and the increment comes first, so openat, write, openat get
    // the ordinals 1, 1, 2.
    calls.push_back({name, line, ++seen[name]});
  }
  return calls;
}

ToolFixture::ToolFixture()
    : registry_(dir_.File("registry")),
      conf_(dir_.File("app.ini")),
      temp_(conf_ + ".temp") {
  // The last line has no line break, so each insertion at the end puts "\r\n" in front of its
  // line.
  oldContent_ = "[General]\r\nport=80\r\nname=x";
  newContent_ = oldContent_ + "\r\n" + kLine;
  newerContent_ = newContent_ + "\r\n" + kLine;
  oldLog_ = RecordBytes("earlier.ini", "e=1");
  newLog_ = oldLog_ + RecordBytes(conf_, kLine);
  newerLog_ = newLog_ + RecordBytes(conf_, kLine);
  strace_ = FindProgram("strace");
  ResetState();
}

void ToolFixture::RequireStrace() {
  // GTEST_SKIP returns from this function only; a test body that calls it must check IsSkipped()
  // before it goes on to RunTraced.
  if (strace_.empty()) GTEST_SKIP() << "strace is not installed";
}

void ToolFixture::ResetState() {
  WriteFile(conf_, oldContent_);
  for (const auto& [name, content] : Leftovers()) {
    unlink(dir_.File(name).c_str());
  }
  // This clears the value file too, so the old log has to be written after the loop.
  for (const std::string& name : ListDir(registry_.keyDir())) {
    unlink((registry_.keyDir() + "/" + name).c_str());
  }
  registry_.WriteRaw(kLogValue, BinaryValueFile(oldLog_));
}

std::vector<std::string> ToolFixture::ToolArgs(bool logging) const {
  std::vector<std::string> args = {ToolPath(), "insert", "-A"};
  if (logging) {
    args.insert(args.end(),
                {"--log-key", TestRegistry::kKey, "--log-value", kLogValue});
  }
  args.insert(args.end(), {conf_, kLine});
  return args;
}

namespace {

// The tool's environment: the registry stand-in, and no leak check for an
// instrumented build (see TracedSanitizerOptions).
std::vector<std::string> ToolEnv(const TestRegistry& registry) {
  return {"ADDLINE_REGISTRY_ROOT=" + registry.root(), TracedSanitizerOptions()};
}

}  // namespace

ChildStatus ToolFixture::RunTool(bool logging) const {
  return RunProgram(ToolArgs(logging), ToolEnv(registry_));
}

ChildStatus ToolFixture::RunTraced(
    const std::vector<std::string>& straceOptions, bool logging,
    const std::string& traceFile) const {
  std::vector<std::string> argv = {strace_, "-qq", "-o", traceFile};
  // strace takes its own options only in front of the program; whatever follows the tool's path
  // goes to the tool.
  argv.insert(argv.end(), straceOptions.begin(), straceOptions.end());
  const std::vector<std::string> tool = ToolArgs(logging);
  argv.insert(argv.end(), tool.begin(), tool.end());
  return RunProgram(argv, ToolEnv(registry_));
}

std::vector<std::string> ToolFixture::PathFilter(bool logging) const {
  std::vector<std::string> paths = {conf_, temp_, dir_.path()};
  if (logging) {
    const std::vector<std::string> traced = registry_.TracedPaths(kLogValue);
    paths.insert(paths.end(), traced.begin(), traced.end());
  }
  std::vector<std::string> options;
  for (const std::string& p : paths) options.insert(options.end(), {"-P", p});
  return options;
}

std::string ToolFixture::LogContent() const {
  return registry_.ReadLog(kLogValue).value_or("<missing>");
}

std::map<std::string, std::string> ToolFixture::Leftovers() const {
  const size_t slash = conf_.rfind('/');
  const std::string dir = conf_.substr(0, slash);
  const std::string file = conf_.substr(slash + 1);
  std::map<std::string, std::string> left;
  for (const std::string& name : ListDir(dir)) {
    // Every temporary name of the file starts with the file's name.
    if (name == file || !name.starts_with(file)) continue;
    left[name] = ReadFile(dir + "/" + name);
  }
  return left;
}

bool ToolFixture::RegistryLeftovers() const {
  // Compares the whole list, so a key without the value file also counts as true.
  return registry_.KeyEntries() != std::vector<std::string>{kLogValue};
}

std::map<std::string, std::string> ToolFixture::RegistryLeftoverContents()
    const {
  std::map<std::string, std::string> leftovers;
  for (const std::string& name : registry_.KeyEntries()) {
    if (name == kLogValue) continue;
    const std::string path = registry_.keyDir() + "/" + name;
    // An entry that can't be found at its path still gets a row, so the size check in
    // ExpectStateForResult counts it.
    leftovers[name] = Exists(path) ? ReadFile(path) : "<unreadable>";
  }
  return leftovers;
}

void ToolFixture::ExpectStateForResult(int result, bool logging,
                                       const std::string& where,
                                       bool beforeTheEdit,
                                       bool leftoverAllowed) {
  // A 6 after the edit means new content with the old log; every other nonzero result must leave
  // both old.
  const bool changed = result == 0 || (result == 6 && !beforeTheEdit);
  EXPECT_EQ(Escaped(ConfContent()),
            Escaped(changed ? newContent_ : oldContent_))
      << where;
  EXPECT_LE(Leftovers().size(), leftoverAllowed ? 1u : 0u) << where;
  EXPECT_EQ(Escaped(LogContent()),
            Escaped(result == 0 && logging ? newLog_ : oldLog_))
      << where;
  EXPECT_LE(RegistryLeftoverContents().size(), leftoverAllowed ? 1u : 0u)
      << where;
}

}  // namespace addline::test
