// Fixed paths of the maintenance functions, under the tests' root prefix.
#pragma once

#include <string>

std::string Maint_Path(const char *path);
