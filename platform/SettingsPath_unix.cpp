// The XDG base directory rule: $XDG_CONFIG_HOME when it is an absolute path,
// else $HOME/.config.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "SettingsPath.h"

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  const passwd* pw = getpwuid(getuid());
  if (pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
  return std::string();
}

}  // namespace

std::string UserSettingsFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const std::string home = HomeFolder();
  if (home.empty()) return std::string();
  return home + (home.back() == '/' ? ".config" : "/.config");
}
