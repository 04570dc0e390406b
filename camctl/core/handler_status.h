// The handler status table as markdown (the text of HANDLERS.md).
#pragma once

#include <string>

std::string HandlerStatusMarkdown();
