// On the camera the three media system operations come from the SoC vendor's library, which
// is linked in by the target build. This unit only checks at compile time that our
// declarations have the shapes jpegsnap calls them with.
#include <type_traits>

#include "mi_sys.h"

static_assert(std::is_same_v<decltype(&MI_SYS_Init), int32_t (*)(uint16_t)>);
static_assert(
    std::is_same_v<decltype(&MI_SYS_Mmap), int32_t (*)(uint64_t, uint32_t, void **, int32_t)>);
static_assert(std::is_same_v<decltype(&MI_SYS_Munmap), int32_t (*)(void *, uint32_t)>);
