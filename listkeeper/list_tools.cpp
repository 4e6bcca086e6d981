#include "list_tools.h"

#include "drive_probe.h"

namespace listkeeper {

namespace {

constexpr int kFileNumber = 1;

// Whether the file opens for reading; the error number is taken before the close, which
// sets it again.
bool opens(SystemServices& services, const Text& path) {
  services.openInput(path, kFileNumber);
  const int result = services.lastError();
  services.close(kFileNumber);
  return result == 0;
}

}  // namespace

// Every path in double quotes, so a TEMP directory whose path has a blank works.
Text loadCommand(const Text& driveListName) {
  return "copy /y \"%temp%\\" + driveListName + "\" \"%TEMP%\\Quor$5.00\" > nul";
}

Text storeCommand(const Text& driveListName) {
  return "copy /y \"%temp%\\Quor$5.00\" \"%temp%\\" + driveListName + "\" > nul";
}

// A drive list that is there but cannot be read is no proof that the drive has none: the
// active list is removed only when the drive list is missing.
void loadList(SystemServices& services) {
  const Text name = currentDriveListName(services);
  const Text driveList = services.environment("temp") + "\\" + name;
  if (opens(services, driveList)) {
    services.runCommand(loadCommand(name));
  } else if (!services.exists(driveList)) {
    services.removeFile(services.environment("temp") + kActiveListName);
  }
}

void storeList(SystemServices& services) {
  const Text name = currentDriveListName(services);
  if (opens(services, services.environment("temp") + kActiveListName)) {
    services.runCommand(storeCommand(name));
  }
}

}  // namespace listkeeper
