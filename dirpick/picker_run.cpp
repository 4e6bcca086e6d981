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

void writeJumpScript(SystemServices& services, const Text& scriptPath, const Text& path) {
  services.openOutput(scriptPath, 1);
  services.writeLine(1, "@echo off");
  services.writeLine(1, jumpScriptCdLine(path));
  services.close(1);
}

void deleteJumpScript(SystemServices& services) { services.runCommand(file_names::deleteJumpScriptCommand()); }

void pickDirectory(console::ConsoleTerminal& terminal, SystemServices& services, const PickRequest& request,
                   MatchTable& table) {
  terminal.hideCursor();
  collectMatches(services, request, table);
  if (table.matchCount == 1) {
    writeJumpScript(services, request.scriptPath, table.slots[0]);
  } else if (table.matchCount == 0) {
    deleteJumpScript(services);
  } else {
    const std::optional<int> chosen = runSelectionMenu(terminal, table);
    if (chosen && *chosen >= 0 && *chosen < table.matchCount) {
      writeJumpScript(services, request.scriptPath, table.slots[static_cast<size_t>(*chosen)]);
    }
  }
}

void finishProgram(console::ConsoleTerminal& terminal, SystemServices& services) {
  terminal.showCursor();
  services.exitProgram(0);
}

void runPicker(console::ConsoleTerminal& terminal, SystemServices& services, const PickRequest& request) {
  MatchTable table;
  pickDirectory(terminal, services, request, table);
  finishProgram(terminal, services);
}

}  // namespace picker
