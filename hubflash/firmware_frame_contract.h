// The framed firmware image: the form in which a firmware body lies in a hub's flash, behind the
// 256-byte configuration table of its image area. The boot ROM of the hub controller runs an image only
// when its frame checks out; the program builds its working image in this form, and a controller (or a
// simulated one) checks it by the same numbers.
//
//   Offset  Size  Field (little-endian)
//   0       2     length n of the body, 1 to 0xFFFE (0 is no body; 0xFFFF is erased flash)
//   2       n     body
//   2+n     1     marker: 0xA5 for an A2-chip image, 0xAA otherwise
//   3+n     1     checksum: the low 8 bits of the sum of the body bytes
//   4+n     4     only behind the A2 marker: CRC-32 of the body, low byte first
//
// The CRC is that of IEEE 802.3: polynomial 0x04C11DB7 processed bit-reflected (0xEDB88320), initial
// value 0xFFFFFFFF, final inversion. The configuration table ends in the same kind of byte sum.
//
// Which frames a chip boots depends on its chip-revision register (0x5820: bits 4 to 6 the family, 0 for
// A, 1 for B, 2 for C; bits 0 to 3 the revision): an A1 chip boots only plain frames (0xAA), an A2 chip
// only A2 frames (0xA5), every other chip both. A chip with no frame it boots runs its ROM code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hubflash {

constexpr std::uint8_t kImageMarkerA2 = 0xA5;
constexpr std::uint8_t kImageMarkerPlain = 0xAA;
constexpr std::size_t kFrameLengthFieldSize = 2;
constexpr std::size_t kFrameMarkerAndChecksumSize = 2;
constexpr std::size_t kFrameCrcSize = 4;
constexpr std::size_t kMaxFirmwareBodySize = 0xFFFE;
constexpr std::uint16_t kErasedLengthField = 0xFFFF;

constexpr std::uint16_t REG_CHIP_REVISION = 0x5820;
constexpr std::uint8_t kChipFamilyMask = 0x70;
constexpr std::uint8_t kChipRevisionMask = 0x0F;

inline bool ChipBootsFrame(std::uint8_t chipRevision, bool a2Frame) {
    if ((chipRevision & kChipFamilyMask) != 0) return true;
    switch (chipRevision & kChipRevisionMask) {
    case 1:
        return !a2Frame;
    case 2:
        return a2Frame;
    default:
        return true;
    }
}

// The low 8 bits of the sum of `size` bytes.
inline std::uint8_t ByteSum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    return static_cast<std::uint8_t>(sum);
}

// The CRC register's change by the bytes of an eight-byte block: steps[0][v] is the eight bit steps of the
// polynomial division for a low byte v of the register xor the data byte, and steps[k][v] that change
// carried through k more zero bytes. Built once at compile time, they let the CRC of an image take eight
// independent look-ups per eight bytes, where the bit-wise division takes sixty-four dependent steps.
inline constexpr std::array<std::array<std::uint32_t, 256>, 8> kCrc32Steps = [] {
    constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320u;
    std::array<std::array<std::uint32_t, 256>, 8> steps{};
    for (std::uint32_t value = 0; value < 256; ++value) {
        std::uint32_t crc = value;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (kReflectedPolynomial & (0u - (crc & 1u)));
        steps[0][value] = crc;
    }
    for (std::size_t k = 1; k < steps.size(); ++k) {
        for (std::uint32_t value = 0; value < 256; ++value) {
            const std::uint32_t before = steps[k - 1][value];
            steps[k][value] = (before >> 8) ^ steps[0][before & 0xFFu];
        }
    }
    return steps;
}();

inline std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    const auto& t = kCrc32Steps;
    std::uint32_t crc = 0xFFFFFFFFu;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint8_t* b = data + i;
        const std::uint32_t low = crc ^ (b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24));
        crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
              t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]];
    }
    for (; i < size; ++i) crc = (crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFFu];
    return ~crc;
}

}  // namespace hubflash
