// The programs that jdtool runs (listscan, liststore, dirpick): found beside jdtool, started
// with an environment of their own and waited for.
#pragma once

#include <utility>
#include <vector>

#include "text.h"

namespace jdtool {

struct ChildOptions {
  /// Variables set for the child alone; every other spelling of the name (letter case) is
  /// taken out of its environment first.
  std::vector<std::pair<Text, Text>> set;
  /// Variables taken out of the child's environment (every spelling).
  std::vector<Text> unset;
  /// Standard input, output and error from and to the null device.
  bool quiet = false;
  /// When not null, the child's standard error is read into it (its first 64 KiB).
  Text* errors = nullptr;
  /// POSIX: descriptors the child keeps open (they must not be close-on-exec: see inherit).
  std::vector<int> inherited;
  /// POSIX: while the child runs, SIGINT, SIGQUIT, SIGTERM and SIGHUP do not end jdtool: one
  /// sent by another process is passed on to the child (one from the terminal reaches the
  /// child by itself), and the first received is put in *signalled.
  int* signalled = nullptr;
};

/// The path of the program name beside jdtool's own executable when it is there, else name
/// itself (looked up on PATH when it is run).
Text findProgram(const Text& name);

/// Runs argv (argv[0] a path or a name looked up on PATH) and waits for it. Its exit status,
/// 128 + N when signal N ended it, or -1 with errno set when it could not be started.
int runChild(const std::vector<Text>& argv, const ChildOptions& options);

/// POSIX: a descriptor the child can inherit that leads to the same file or directory as fd
/// (a duplicate without close-on-exec); -1 on failure. The caller closes it.
int inherit(int fd);

/// The path by which a child reaches the directory open on inherited descriptor fd, without
/// the path being looked up again: /proc/self/fd/FD on Linux.
Text descriptorPath(int fd);

/// Lowers the process's priority for work in the background: nice 10, and the idle class of
/// disk access where the system has one. Its children inherit it.
void lowerPriority();

}  // namespace jdtool
