// The names of the files that the programs and the wrappers (shell/) agree on, every one in
// the directory named by TEMP, and the command lines that the programs hand to the command
// interpreter about them. The wrappers spell the same names; a name changed here must change
// there too.
#pragma once

#include "text.h"

namespace file_names {

/// What the names of the lists and of the jump script begin with.
inline const Text kStem = "Quor$5";

/// The active list: one directory path per line; the picker reads it.
inline const Text kActiveList = kStem + ".00";
/// The jump script that the picker writes and the wrapper carries out.
inline const Text kJumpScript = kStem + ".bat";
/// The file the list tools have the interpreter write its current directory into.
inline const Text kProbeFile = "Dovazuzi.dat";
/// The record of visits of the daily mode.
inline const Text kVisits = "dirpick.visits";

/// The saved list of a drive: the stem, ".", the drive letter, "00". Without a letter it is
/// the active list's own name.
inline Text driveList(const Text& driveLetter) { return kStem + "." + driveLetter + "00"; }

/// The path of the file name in directory (TEMP's value as it is): a backslash between them,
/// which the system services read as a separator on every platform.
inline Text inDirectory(const Text& directory, const Text& name) { return directory + "\\" + name; }

namespace detail {
// "%variable%\name" in double quotes, so a TEMP whose path has a blank works. The interpreter
// finds the variable and the file without regard to letter case; each line keeps the spelling
// it has always had.
inline Text quotedInTemp(const Text& variable, const Text& name) {
  return "\"%" + variable + "%\\" + name + "\"";
}
}  // namespace detail

/// The command line that removes an older jump script.
inline Text deleteJumpScriptCommand() {
  const Text script = detail::quotedInTemp("TEMP", kStem + ".BAT");
  return "if exist " + script + " del " + script;
}

/// The command line that writes the interpreter's current directory into the probe file.
inline Text probeCommand() { return "cd > " + detail::quotedInTemp("temp", kProbeFile); }

/// The command line that copies the saved list named driveListName over the active list.
inline Text loadCommand(const Text& driveListName) {
  return "copy /y " + detail::quotedInTemp("temp", driveListName) + " " + detail::quotedInTemp("TEMP", kActiveList) +
         " > nul";
}

/// The command line that copies the active list over the saved list named driveListName.
inline Text storeCommand(const Text& driveListName) {
  return "copy /y " + detail::quotedInTemp("temp", kActiveList) + " " + detail::quotedInTemp("temp", driveListName) +
         " > nul";
}

}  // namespace file_names
