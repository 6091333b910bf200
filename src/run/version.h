// The program's version, for the start line and the usage text.
#pragma once

inline constexpr char kVersion[] = "v 0.0.1";
