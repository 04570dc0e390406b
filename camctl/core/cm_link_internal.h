// Inside the camera-module link: the hooks in force (every entry filled).
#pragma once

#include "cm_link.h"

const CmLinkHooks &CmLink_Hooks();
