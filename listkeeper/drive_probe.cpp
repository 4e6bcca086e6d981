#include "drive_probe.h"

#include "file_names.h"

namespace listkeeper {

namespace {
constexpr int kFileNumber = 1;
}  // namespace

Text driveListName(const Text& probeLine) {
  const Text first = TextOps::left(probeLine, 1);
  const bool isLetter =
      !first.empty() && ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z'));
  return file_names::driveList(isLetter ? first : Text());
}

// The removal is attempted in every run. The line is read
// only from a probe file that this run's command made: the interpreter succeeded and the
// file is the user's own, so a probe file that someone else planted in a shared TEMP names
// no drive.
Text currentDriveListName(SystemServices& services, const Text& probeFile) {
  // Should the tool be ended by a signal before the removal, the probe file goes as well.
  services.removeAtFatalSignal(probeFile);
  const int status = services.runCommand(file_names::probeCommand());
  services.openInput(probeFile, kFileNumber);
  Text probeLine;
  if (status == 0 && services.isOwnFile(kFileNumber)) services.readLine(kFileNumber, probeLine);
  services.close(kFileNumber);
  services.removeFile(probeFile);
  return driveListName(probeLine);
}

}  // namespace listkeeper
