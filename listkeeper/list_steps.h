// The steps of the drive probe and of the two list tools, written once for any services
// object that has the SystemServices operations they call (runCommand, environment,
// openInput, readLine, lastError, close, removeFile), so that tests can run them against a
// recording fake as well as against the real services.
#pragma once

#include "drive_probe.h"
#include "list_tools.h"
#include "text.h"

namespace listkeeper::steps {

inline constexpr int kFileNumber = 1;

/// currentDriveListName: probe, open, read the first line, close, remove, name. Every path
/// looks TEMP up afresh; the removal is attempted in every run. The line is read only from
/// a probe file that this run's command made: the interpreter succeeded and the file is the
/// user's own, so a probe file that someone else planted in a shared TEMP names no drive.
template <class Services>
Text currentDriveListName(Services& services) {
  const int status = services.runCommand(kProbeCommand);
  services.openInput(services.environment("temp") + kProbeFileName, kFileNumber);
  Text probeLine;
  if (status == 0 && services.isOwnFile(kFileNumber)) services.readLine(kFileNumber, probeLine);
  services.close(kFileNumber);
  services.removeFile(services.environment("temp") + kProbeFileName);
  return driveListName(probeLine);
}

/// Whether the file opens for reading; the error number is taken before the close, which
/// sets it again.
template <class Services>
bool opens(Services& services, const Text& path) {
  services.openInput(path, kFileNumber);
  const int result = services.lastError();
  services.close(kFileNumber);
  return result == 0;
}

/// A drive list that is there but cannot be read is no proof that the drive has none: the
/// active list is removed only when the drive list is missing.
template <class Services>
void loadList(Services& services) {
  const Text name = currentDriveListName(services);
  const Text driveList = services.environment("temp") + "\\" + name;
  if (opens(services, driveList)) {
    services.runCommand(loadCommand(name));
  } else if (!services.exists(driveList)) {
    services.removeFile(services.environment("temp") + kActiveListPath);
  }
}

template <class Services>
void storeList(Services& services) {
  const Text name = currentDriveListName(services);
  if (opens(services, services.environment("temp") + kActiveListPath)) {
    services.runCommand(storeCommand(name));
  }
}

}  // namespace listkeeper::steps
