// What the page may call of the shell's own and its plug-ins' commands
// (their names start with "plugin:"). The application grants none of them;
// its own commands are not subject to this list.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace uvo {

struct AccessControl {
  // Full command names granted to the window "main".
  std::set<std::string, std::less<>> allowed;

  static bool is_shell_command(std::string_view command) { return command.starts_with("plugin:"); }
  bool allows(std::string_view command) const { return allowed.contains(command); }
};

}  // namespace uvo
