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
/// looks TEMP up afresh; the removal is attempted in every run.
template <class Services>
Text currentDriveListName(Services& services) {
  services.runCommand(kProbeCommand);
  services.openInput(services.environment("temp") + kProbeFileName, kFileNumber);
  Text probeLine;
  services.readLine(kFileNumber, probeLine);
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

template <class Services>
void loadList(Services& services) {
  const Text name = currentDriveListName(services);
  if (opens(services, services.environment("temp") + "\\" + name)) {
    services.runCommand(loadCommand(name));
  } else {
    services.removeFile(services.environment("temp") + kActiveListName);
  }
}

template <class Services>
void storeList(Services& services) {
  const Text name = currentDriveListName(services);
  if (opens(services, services.environment("temp") + kActiveListName)) {
    services.runCommand(storeCommand(name));
  }
}

}  // namespace listkeeper::steps
