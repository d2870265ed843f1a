// Environment values that path references meet in the fuzz targets:
// references to themselves and to each other, climbs, and a value longer than
// any path.
#pragma once

#include <cstdlib>
#include <string>

inline void SetHostileEnvironment() {
  setenv("SELF", "%SELF%x", 1);
  setenv("PING", "a%PONG%", 1);
  setenv("PONG", "%PING%b", 1);
  setenv("PROD", "D:\\PROD", 1);
  setenv("DOTS", "..\\..\\..", 1);
  setenv("LONG", std::string(600, 'L').c_str(), 1);
}
