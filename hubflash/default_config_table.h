// The configuration table a hub is given when its own cannot be read from either flash image: the
// maker's defaults for the identification texts and ids, built by Utility::vSetMConfigInfo.
//
//   Offset  Size  Content (little-endian)
//   0       4     0xFF
//   4       16    "123456789ABCDEF" and a zero byte
//   20      4     0xFF
//   24      8     "Velmora" and a zero byte (manufacturer text)
//   32      36    0xFF
//   68      8     "VLM473x" and a zero byte (product text)
//   76      40    0xFF
//   116     16    0x00
//   132     2     0x7408, the maker's USB vendor id
//   134     2     0x3B52
//   136     2     0x0100
//   138     110   0xFF
//   248     2     0x2B52
//   250     4     0xFF
//   254     1     0xAA
//   255     1     checksum: the low 8 bits of the sum of bytes 4 to 254
#pragma once

#include "hubflash/firmware_image.h"

namespace hubflash {

ConfigTable DefaultConfigTable();

}  // namespace hubflash
