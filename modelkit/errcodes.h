// Result codes shared by every module and both programs.
// Negative values are failures; each module adds its own codes from -6 or -16 down.
#pragma once

constexpr int ERR_NONE = 0;
constexpr int ERR_NO_MEMORY = -1;
constexpr int ERR_OPEN = -2;
constexpr int ERR_READ = -3;
constexpr int ERR_WRITE = -4;
constexpr int ERR_STDIN_TWICE = -5;
constexpr int ERR_UNKNOWN_OPTION = -6;
constexpr int ERR_MISSING_OPTARG = -7;
constexpr int ERR_ARG_COUNT = -8;
constexpr int ERR_PARSE = -9;
