/*
 * Checks, on systems other than Windows, which settings path follows from XDG_CONFIG_HOME and
 * HOME; a guard puts each changed variable back when its scope ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "SettingsPath.h"

#ifndef _WIN32

namespace {

// Sets or unsets environment variables for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : FName(name) {
    // Copied before the variable is changed, because setenv and unsetenv may invalidate the text
    // getenv points to. An unset variable leaves FSaved empty, which tells the destructor to unset
    // it again.
    if (const char* old = std::getenv(name)) FSaved = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (FSaved)
      setenv(FName, FSaved->c_str(), 1);
    else
      unsetenv(FName);
  }

 private:
  const char* FName;
  std::optional<std::string> FSaved;
};

TEST(SettingsPathTest, XdgConfigHomeWhenAbsolute) {
  ScopedEnv xdg("XDG_CONFIG_HOME", "/tmp/xdg config");
  EXPECT_EQ(SettingsFileName(), "/tmp/xdg config/VantrelZarn Logger Check/Settings.ini");
}

TEST(SettingsPathTest, DotConfigUnderHomeOtherwise) {
  ScopedEnv home("HOME", "/home/tester");
  // Unset, empty and relative values must all lead to the same fallback under HOME.
  for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    ScopedEnv env("XDG_CONFIG_HOME", xdg);
    EXPECT_EQ(SettingsFileName(), "/home/tester/.config/VantrelZarn Logger Check/Settings.ini");
  }
}

}  // namespace

#endif
