#include "picker_run.h"

#include <optional>

#include "selection_menu.h"

namespace picker {

Text jumpScriptCdLine(const Text& path) {
  // cmd reads a lone % in a batch file as the start of a variable; %% is a literal %. A
  // quote written twice closes and reopens the quoted path at once, so no quote of the path
  // can end it and let & | < > after it start a command.
  Text line = "cd \"";
  for (char c : path) {
    line += c;
    if (c == '%' || c == '"') line += c;
  }
  line += '"';
  return line;
}

bool writeJumpScript(SystemServices& services, const Text& scriptPath, const Text& path) {
  services.openOutput(scriptPath, 1);
  bool written = services.lastError() == 0;
  services.writeLine(1, "@echo off");
  written = written && services.lastError() == 0;
  services.writeLine(1, jumpScriptCdLine(path));
  written = written && services.lastError() == 0;
  services.close(1);
  return written && services.lastError() == 0;
}

bool deleteJumpScript(SystemServices& services) {
  return services.runCommand(file_names::deleteJumpScriptCommand()) == 0;
}

bool pickDirectory(console::ConsoleTerminal& terminal, SystemServices& services, const PickRequest& request,
                   MatchTable& table) {
  terminal.hideCursor();
  collectMatches(services, request, table);
  if (table.matchCount == 1) return writeJumpScript(services, request.scriptPath, table.slots[0]);
  if (table.matchCount == 0) return deleteJumpScript(services);
  const std::optional<int> chosen = runSelectionMenu(terminal, table);
  if (chosen && *chosen >= 0 && *chosen < table.matchCount) {
    return writeJumpScript(services, request.scriptPath, table.slots[static_cast<size_t>(*chosen)]);
  }
  return true;
}

void finishProgram(console::ConsoleTerminal& terminal, SystemServices& services, int status) {
  terminal.showCursor();
  services.exitProgram(status);
}

void runPicker(console::ConsoleTerminal& terminal, SystemServices& services, const PickRequest& request) {
  MatchTable table;
  const bool scriptDone = pickDirectory(terminal, services, request, table);
  finishProgram(terminal, services, scriptDone ? 0 : kScriptFailedStatus);
}

}  // namespace picker
