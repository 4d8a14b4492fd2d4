#pragma once
// The short English text that travels with a result code of the upgrade machinery to the finish callbacks
// of the file operations, the patch merge and the multi-downloader. Codes without a text (2003201, the
// patch-merge codes, -1000, 9999, anything unlisted or negative) give "".

#include <string>

std::string GameUpgradeResultText(const int& code);
