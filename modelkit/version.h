// The version line both programs print in their banner and usage text.
#pragma once

constexpr const char* VERSION_LINE =
    "version 3.1 (2014.10.24)        (c) 2026 the modelkit authors, MIT License";
