#include "list_tools.h"

#include "drive_probe.h"
#include "file_names.h"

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

ListFiles listFilesIn(const Text& tempDirectory) {
  return {tempDirectory, file_names::inDirectory(tempDirectory, file_names::kActiveList),
          file_names::inDirectory(tempDirectory, file_names::kProbeFile)};
}

// A drive list that is there but cannot be read is no proof that the drive has none: the
// active list is removed only when the drive list is missing.
void loadList(SystemServices& services, const ListFiles& files) {
  const Text name = currentDriveListName(services, files.probeFile);
  const Text driveList = file_names::inDirectory(files.directory, name);
  if (opens(services, driveList)) {
    services.runCommand(file_names::loadCommand(name));
  } else if (!services.exists(driveList)) {
    services.removeFile(files.activeList);
  }
}

void storeList(SystemServices& services, const ListFiles& files) {
  const Text name = currentDriveListName(services, files.probeFile);
  if (opens(services, files.activeList)) {
    services.runCommand(file_names::storeCommand(name));
  }
}

}  // namespace listkeeper
