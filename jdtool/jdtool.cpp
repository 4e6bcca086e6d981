// jdtool: what the jd wrappers need besides a jump, each an option of its own. Every command
// is one row of kTools.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "state_directory.h"
#include "system_platform.h"
#include "visit_record.h"

#ifndef JDTOOL_VERSION
#define JDTOOL_VERSION "0"
#endif

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

void complain(const Text& message) {
  const Text line = "jdtool: " + message + "\n";
  std::fputs(line.c_str(), stderr);
}

void print(const Text& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

/// What a command gets: its arguments and the state directory, opened and checked when the
/// command's row asks for it.
struct Call {
  std::vector<Text> arguments;
  state::Directory directory;
};

/// The absolute form of path, taken as written (no link is looked at): relative to the
/// current directory, without empty and "." components, ".." taking the one before it away,
/// no slash at the end. On Windows the path as given.
Text absolutePath(const Text& path) {
#ifdef _WIN32
  return path;
#else
  Text whole = path;
  if (whole.empty() || whole[0] != '/') {
    std::error_code failed;
    whole = std::filesystem::current_path(failed).string() + "/" + whole;
  }
  std::vector<Text> parts;
  std::size_t start = 0;
  while (start <= whole.size()) {
    std::size_t end = whole.find('/', start);
    if (end == Text::npos) end = whole.size();
    Text part = whole.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  Text result;
  for (const Text& part : parts) result += "/" + part;
  return result.empty() ? Text("/") : result;
#endif
}

bool isDirectory(const Text& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int recordVisit(Call& call) {
  if (!visits::recordable(call.arguments[0])) {
    complain("--record takes an absolute path: " + call.arguments[0]);
    return kUsage;
  }
  const Text path = absolutePath(call.arguments[0]);
  if (!isDirectory(path)) return 0;  // gone already, or never a directory: nothing to learn
  if (const int error = visits::recordVisit(call.directory, path, std::time(nullptr)); error != 0) {
    complain("the visit could not be recorded in " + call.directory.path() + ": " + std::strerror(error));
    return kFailed;
  }
  return 0;
}

int forgetPaths(Call& call) {
  std::vector<Text> paths;
  for (const Text& argument : call.arguments) paths.push_back(absolutePath(argument));
  std::size_t dropped = 0;
  if (const int error = visits::forgetVisits(call.directory, paths, dropped); error != 0) {
    complain("the record in " + call.directory.path() + " could not be changed: " + std::strerror(error));
    return kFailed;
  }
  if (dropped < paths.size()) {
    complain(paths.size() == 1 ? paths[0] + " is not in the record" : "some of the paths are not in the record");
    return kFailed;
  }
  return 0;
}

int printHome(Call& call) {
  print(call.directory.path() + "\n");
  return 0;
}

int printVersion(Call&) {
  print("jdtool " JDTOOL_VERSION "\n");
  return 0;
}

int printHelp(Call&);

constexpr int kAny = -1;

struct Tool {
  const char* option;
  const char* argumentNames;  // for the help; "" for none
  int fewestArguments;
  int mostArguments;  // kAny: no limit
  bool opensDirectory;
  const char* help;
  int (*run)(Call& call);
};

const Tool kTools[] = {
    {"--record", "DIR", 1, 1, true, "record a visit of DIR (absolute; ignored if no directory)",
     recordVisit},
    {"--forget", "PATH...", 1, kAny, true, "remove each PATH from the record of visits", forgetPaths},
    {"--home", "", 0, 0, true, "print the directory of the files (the list, the record)", printHome},
    {"--version", "", 0, 0, false, "print the version", printVersion},
    {"--help", "", 0, 0, false, "print this help", printHelp},
};

int printHelp(Call&) {
  Text text = "Usage: jdtool OPTION [ARGUMENT...]\nThe helper of jd: what is not a jump.\n\n";
  for (const Tool& tool : kTools) {
    Text left = Text("  ") + tool.option + (*tool.argumentNames != '\0' ? " " : "") + tool.argumentNames;
    left.resize(std::max<std::size_t>(left.size() + 1, 22), ' ');
    text += left + tool.help + "\n";
  }
  text += "\nExit status: 0 done; 1 it could not be done (a message says why);\n2 a bad option.\n";
  print(text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Text> words(argv + 1, argv + argc);
  const Tool* tool = nullptr;
  if (!words.empty()) {
    for (const Tool& candidate : kTools) {
      if (words[0] == candidate.option) tool = &candidate;
    }
  }
  if (tool == nullptr) {
    complain(words.empty() ? Text("an option is needed (jdtool --help lists them)")
                           : "unknown option " + words[0] + " (jdtool --help lists them)");
    return kUsage;
  }
  Call call;
  call.arguments.assign(words.begin() + 1, words.end());
  const int count = static_cast<int>(call.arguments.size());
  if (count < tool->fewestArguments || (tool->mostArguments != kAny && count > tool->mostArguments)) {
    complain(Text(tool->option) + (*tool->argumentNames != '\0' ? Text(" takes ") + tool->argumentNames
                                                                 : Text(" takes no argument")));
    return kUsage;
  }
  if (tool->opensDirectory) {
    Text message;
    if (!call.directory.open(platform::lookupEnvironment, message)) {
      complain(message);
      return kFailed;
    }
  }
  return tool->run(call);
}
