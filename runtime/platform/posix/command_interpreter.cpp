#include "command_interpreter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string_view>
#include <vector>

#include "system_platform.h"
#include "replacement_file.h"

namespace interpreter {
namespace {

/// One word of a command line: double quotes removed, %NAME% not yet expanded.
struct Word {
  Text text;
  bool quoted = false;    // held a double quote, so it is never a switch
  bool redirect = false;  // the unquoted operator >
};

struct Context {
  const EnvironmentLookup& lookup;
  std::ostream& out;
  std::ostream& err;
  bool underIfExist = false;  // the command runs because "if exist" found its file
};

using Words = std::vector<Word>;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return TextOps::upperByte(x) == TextOps::upperByte(y);
         });
}

Text systemError(int error) { return std::strerror(error); }

// Splits the line into words. The operators that cmd would carry out and this interpreter
// does not (& | < ^ >>) are refused rather than taken as text, so a line never does less
// or more than it says.
bool splitWords(const Text& line, Words& words, Text& error) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (isBlank(line[i])) {
      ++i;
      continue;
    }
    if (line[i] == '>') {
      if (i + 1 < line.size() && line[i + 1] == '>') {
        error = "appending redirection (>>) is not supported";
        return false;
      }
      words.push_back({"", false, true});
      ++i;
      continue;
    }
    Word word;
    bool inQuotes = false;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') {
        inQuotes = !inQuotes;
        word.quoted = true;
        continue;
      }
      if (!inQuotes) {
        if (isBlank(c) || c == '>') break;
        if (c == '&' || c == '|' || c == '<' || c == '^') {
          error = Text("the operator ") + c + " is not supported";
          return false;
        }
      }
      word.text += c;
    }
    words.push_back(std::move(word));
  }
  return true;
}

// Expands %NAME% once; a value is copied as it stands and never scanned again. Only the
// backslashes of the line itself become /: a value's bytes are never rewritten.
Text expandPath(const Text& s, const EnvironmentLookup& lookup) {
  Text result;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '%') {
      result += s[i] == '\\' ? '/' : s[i];
      ++i;
      continue;
    }
    std::size_t close = s.find('%', i + 1);
    if (close != Text::npos && close > i + 1) {
      if (std::optional<Text> value = lookup(s.substr(i + 1, close - i - 1))) {
        result += *value;
        i = close + 1;
        continue;
      }
    }
    result += '%';
    ++i;
  }
  return result;
}

bool isSwitch(const Word& word, char letter) {
  return !word.quoted && !word.redirect && word.text.size() == 2 && word.text[0] == '/' &&
         TextOps::upperByte(word.text[1]) == TextOps::upperByte(letter);
}

bool isNullDevice(const Text& path) { return equalsIgnoringCase(path, "nul"); }

struct SplitPath {
  Text directory;  // "." for a bare name
  Text name;
};

SplitPath splitPath(const Text& path) {
  std::size_t slash = path.rfind('/');
  if (slash == Text::npos) return {".", path};
  return {slash == 0 ? Text("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// The path with the exact name when a file has it; otherwise the path with the first (in
// byte order) directory entry whose name matches the last component without regard to
// letter case; otherwise the path unchanged.
Text matchLetterCase(const Text& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return path;
  SplitPath parts = splitPath(path);
  if (parts.name.empty() || parts.name == "." || parts.name == "..") return path;
  DIR* dir = opendir(parts.directory.c_str());
  if (dir == nullptr) return path;
  std::vector<Text> matches;
  while (dirent* entry = readdir(dir)) {
    if (equalsIgnoringCase(entry->d_name, parts.name)) matches.emplace_back(entry->d_name);
  }
  closedir(dir);
  if (matches.empty()) return path;
  std::sort(matches.begin(), matches.end());
  return path.substr(0, path.size() - parts.name.size()) + matches.front();
}

// The file path a word names: expanded, every \ of the word itself turned into /, the last
// component matched without regard to letter case.
bool filePath(const Word& word, const Context& context, Text& path, Text& error) {
  path = expandPath(word.text, context.lookup);
  if (path.empty()) {
    error = "an empty file name";
    return false;
  }
  if (path.find('\0') != Text::npos) {
    error = "a file name holding a zero byte";
    return false;
  }
  path = matchLetterCase(path);
  return true;
}

// Writes data to a file opened by ReplacementFile; false with the reason in error.
bool writeAll(ReplacementFile& file, const Text& target, const char* data, std::size_t size, Text& error) {
  if (size == 0 || std::fwrite(data, 1, size, file.stream()) == size) return true;
  error = target + ": " + systemError(errno != 0 ? errno : EIO);
  return false;
}

bool openFile(ReplacementFile& file, const Text& target, const ReplacementFile::Options& options, Text& error) {
  const int failure = file.open(target, options);
  if (failure != 0) error = target + ": " + systemError(failure);
  return failure == 0;
}

bool commitFile(ReplacementFile& file, const Text& target, Text& error) {
  const int failure = file.commit();
  if (failure != 0) error = target + ": " + systemError(failure);
  return failure == 0;
}

int runWords(const Words& words, const Context& context);

int runCd(const Words& args, const Context& context) {
  if (!args.empty()) {
    context.err << "cd: changing the directory is not supported\n";
    return 1;
  }
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      context.err << "cd: " << systemError(errno) << "\n";
      return 1;
    }
    buffer.resize(buffer.size() * 2);
  }
  context.out << buffer.data() << "\r\n";
  return 0;
}

int runDel(const Words& args, const Context& context) {
  if (args.empty()) {
    context.err << "del: no file named\n";
    return 1;
  }
  int status = 0;
  for (const Word& arg : args) {
    Text path, error;
    if (!filePath(arg, context, path, error)) {
      context.err << "del: " << error << "\n";
      status = 1;
      continue;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      // Under "if exist" the file was there a moment ago: another run took it away first,
      // which leaves what del was asked for.
      if (context.underIfExist && (errno == ENOENT || errno == ENOTDIR)) continue;
      context.err << "Could Not Find " << path << "\n";
      status = 1;
    } else if (S_ISDIR(st.st_mode)) {
      context.err << "del: " << path << ": is a directory\n";
      status = 1;
    } else if (unlink(path.c_str()) != 0 && !(context.underIfExist && errno == ENOENT)) {
      context.err << "del: " << path << ": " << systemError(errno) << "\n";
      status = 1;
    }
  }
  return status;
}

// The copy's report goes to its output, as cmd's does, so "> nul" silences all of it.
int copyFailed(const Context& context, const Text& message) {
  context.out << message << "\r\n        0 file(s) copied.\r\n";
  return 1;
}

int runCopy(const Words& args, const Context& context) {
  bool overwrite = false;
  std::vector<const Word*> paths;
  for (const Word& arg : args) {
    if (isSwitch(arg, 'y')) {
      overwrite = true;
    } else {
      paths.push_back(&arg);
    }
  }
  if (paths.size() != 2) {
    context.err << "copy: a source and a target are needed\n";
    return 1;
  }
  Text source, target, error;
  if (!filePath(*paths[0], context, source, error) || !filePath(*paths[1], context, target, error)) {
    return copyFailed(context, error);
  }

  // O_NONBLOCK so that a FIFO at the source's name cannot hold the open; it is refused below.
  int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return copyFailed(context, source + ": " + systemError(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  struct stat from;
  if (fstat(in, &from) != 0 || !S_ISREG(from.st_mode)) {
    return copyFailed(context, source + ": not a regular file");
  }
  fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
  // A file of another user, or a name of theirs that leads to a file, is never copied from:
  // in a TEMP directory that others share, it could be anything they chose.
  struct stat name;
  if (from.st_uid != geteuid() || (lstat(source.c_str(), &name) == 0 && name.st_uid != geteuid())) {
    return copyFailed(context, source + ": belongs to another user");
  }

  struct stat to;
  if (lstat(target.c_str(), &to) == 0) {
    // The target's name may itself be a link to the source: the file it leads to counts too,
    // or the copy would replace the link with a copy of the file it leads to.
    struct stat reached;
    const bool sameFile = (to.st_dev == from.st_dev && to.st_ino == from.st_ino) ||
                          (stat(target.c_str(), &reached) == 0 && reached.st_dev == from.st_dev &&
                           reached.st_ino == from.st_ino);
    if (sameFile) return copyFailed(context, "The file cannot be copied onto itself.");
    if (!overwrite) return copyFailed(context, target + ": the file exists (copy /y replaces it)");
    // Nor is a file of another user copied over.
    if (to.st_uid != geteuid()) return copyFailed(context, target + ": belongs to another user");
  }

  // The copy has the source's permissions (a private list stays private) and is on the disk
  // before it takes the target's place, so a crash never costs the list.
  ReplacementFile file;
  ReplacementFile::Options options;
  options.mode = static_cast<int>(from.st_mode & 0777);
  options.syncBeforeRename = true;
  if (!openFile(file, target, options, error)) return copyFailed(context, error);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return copyFailed(context, source + ": " + systemError(errno));
    if (got == 0) break;
    if (!writeAll(file, target, buffer.data(), static_cast<std::size_t>(got), error)) {
      return copyFailed(context, error);
    }
  }
  if (!commitFile(file, target, error)) return copyFailed(context, error);
  context.out << "        1 file(s) copied.\r\n";
  return 0;
}

int runIf(const Words& args, const Context& context) {
  if (args.size() < 3 || args[0].redirect || !equalsIgnoringCase(args[0].text, "exist") || args[1].redirect) {
    context.err << "if: only \"if exist FILE COMMAND\" is supported\n";
    return 1;
  }
  Text path, error;
  if (!filePath(args[1], context, path, error)) {
    context.err << "if: " << error << "\n";
    return 1;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  Context found = context;
  found.underIfExist = true;
  return runWords(Words(args.begin() + 2, args.end()), found);
}

struct Command {
  const char* name;
  int (*handler)(const Words& args, const Context& context);
  bool runsCommand;  // takes the rest of the line as a command, with its redirection
};

const Command kCommands[] = {
    {"cd", runCd, false},
    {"copy", runCopy, false},
    {"del", runDel, false},
    {"if", runIf, true},
};

int runWords(const Words& words, const Context& context) {
  if (words.empty()) {
    context.err << "a command is missing\n";
    return 1;
  }
  // The command's name is taken as written, never expanded: no value can name a command.
  const Word& name = words.front();
  const Command* command = nullptr;
  for (const Command& candidate : kCommands) {
    if (!name.redirect && equalsIgnoringCase(name.text, candidate.name)) command = &candidate;
  }
  if (command == nullptr) {
    context.err << "unknown command: " << (name.redirect ? Text(">") : name.text) << "\n";
    return 1;
  }
  Words args(words.begin() + 1, words.end());
  if (command->runsCommand) return command->handler(args, context);

  Words plain;
  const Word* redirection = nullptr;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!args[i].redirect) {
      plain.push_back(args[i]);
      continue;
    }
    if (redirection != nullptr || i + 1 >= args.size() || args[i + 1].redirect) {
      context.err << name.text << ": one > followed by a file name is supported\n";
      return 1;
    }
    redirection = &args[++i];
  }
  if (redirection == nullptr) return command->handler(plain, context);

  Text target, error;
  if (!filePath(*redirection, context, target, error)) {
    context.err << error << "\n";
    return 1;
  }
  std::ostringstream report;
  Context redirected{context.lookup, report, context.err, context.underIfExist};
  if (isNullDevice(target)) return command->handler(plain, redirected);

  // The file is made before the command runs, as cmd does, so a command whose output
  // cannot be kept does not run. A device such as /dev/null is written in place.
  ReplacementFile file;
  ReplacementFile::Options options;
  options.deviceInPlace = true;
  if (!openFile(file, target, options, error)) {
    context.err << error << "\n";
    return 1;
  }
  int status = command->handler(plain, redirected);
  Text bytes = report.str();
  if (!writeAll(file, target, bytes.data(), bytes.size(), error) || !commitFile(file, target, error)) {
    context.err << error << "\n";
    return 1;
  }
  return status;
}

}  // namespace

int run(const Text& commandLine, const EnvironmentLookup& lookup, std::ostream& out, std::ostream& err) {
  try {
    Words words;
    Text error;
    if (!splitWords(commandLine, words, error)) {
      err << error << "\n";
      return 1;
    }
    if (words.empty()) return 0;
    return runWords(words, Context{lookup, out, err});
  } catch (...) {
    return 1;
  }
}

int run(const Text& commandLine) {
  int status = run(commandLine, platform::lookupEnvironment, std::cout, std::cerr);
  std::cout.flush();
  return status;
}

}  // namespace interpreter
