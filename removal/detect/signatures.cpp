#include "removal/detect/signatures.h"

namespace sk {

const VirusSignature VirusTable[kVirusTableSlots] = {
    {38, 0x26CD2, 0x20104, "ransom.wanacry.a", 0x5D89DB33, 0xFFFFFDF5, 0xA3A4F5E9},
    {38, 0x304D, 0x28CC, "ransom.wanacry.a", 0x5D89DB33, 0xE4000003, 0x474E4944},
    {38, 0x2023C9, 0x2A804C, "ransom.wanacry.a", 0x5D89DB33, 0x640BAA5F, 0x05708895},
    {38, 0x304D, 0x28CC, "ransom.wanacry.a", 0x5D89DB33, 0xE4000003, 0x44415058},
    // Slots 5 to 80 stay empty.
};

} // namespace sk
