/*
 * Builds firmware images for a simulated hub and checks them in their framed form.
 * MakeFirmwareFile takes or generates a configuration table, fills a body from a seeded generator,
 * and then frames it, puts the table before the frame or adds a trailer, depending on the form
 * asked for. CheckFrame reads back what FrameFirmware writes, so the two must agree on field order
 * and on which bytes the sums cover. Nothing is kept between calls: the same arguments give the
 * same bytes.
 */
#include "sim/devices/hub_firmware.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace sim {
namespace {

// A small deterministic generator (xorshift32) so that the same inputs always give the same bytes.
class Filler {
public:
    // A zero state would stay zero under the shifts and XORs and give nothing but zero bytes, so a
    // zero seed is replaced.
    explicit Filler(std::uint32_t seed) : state_(seed ? seed : 0x9E3779B9u) {}
    std::uint8_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<std::uint8_t>(state_ >> 24);
    }

private:
    std::uint32_t state_;
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void PutLe16(os::Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

std::optional<FirmwareVersion> ParseVersionText(std::string_view text) {
    if (text.size() != 12) return std::nullopt;
    FirmwareVersion v{};
    for (std::size_t i = 0; i < 6; ++i) {
        // Each pair of digits gives one byte: "12" gives hi 1 and lo 2, so 1 * 16 + 2 = 0x12. A
        // character that is not a hexadecimal digit gives -1 and rejects the whole text.
        const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        v[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return v;
}

std::string VersionText(const FirmwareVersion& version) {
    // Twelve digits and the terminating null.
    char text[13];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", version[0], version[1], version[2], version[3],
                  version[4], version[5]);
    return text;
}

os::Bytes MakeFirmwareBody(std::size_t size, const FirmwareVersion& version) {
    if (size < kMinFirmwareBody || size > kMaxFirmwareBody) {
        throw std::invalid_argument("a firmware body holds " + std::to_string(kMinFirmwareBody) + " to " +
                                    std::to_string(kMaxFirmwareBody) + " bytes");
    }
    // The size and each version byte go into the seed, with unsigned wraparound, so bodies of
    // another size or version get other filler and not just another record.
    std::uint32_t seed = static_cast<std::uint32_t>(size);
    for (std::uint8_t b : version) seed = seed * 131 + b;
    Filler filler(seed);
    os::Bytes body(size);
    for (auto& b : body) b = filler.next();
    // Written after the filler, which would otherwise overwrite the record. The lower size limit,
    // 0x80 + 6 = 134 bytes, guarantees that it fits.
    std::copy(version.begin(), version.end(), body.begin() + kBodyVersionOffset);
    return body;
}

FirmwareVersion BodyVersion(const std::uint8_t* body, std::size_t size) {
    FirmwareVersion v{};
    if (size >= kMinFirmwareBody) std::copy_n(body + kBodyVersionOffset, v.size(), v.begin());
    return v;
}

// Sets just the upper size limit, so a body too short for a version record can be framed too. For
// 0x6000 bytes the length field is 00 60 and the frame takes 0x6004 bytes, or 0x6008 with the A2
// marker, which adds the CRC.
os::Bytes FrameFirmware(const os::Bytes& body, bool a2) {
    if (body.size() > kMaxFirmwareBody) {
        throw std::invalid_argument("a firmware body holds at most " + std::to_string(kMaxFirmwareBody) + " bytes");
    }
    os::Bytes out;
    out.reserve(body.size() + hubflash::kFrameLengthFieldSize + hubflash::kFrameMarkerAndChecksumSize +
                hubflash::kFrameCrcSize);
    PutLe16(out, static_cast<std::uint16_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(a2 ? kMarkerA2 : kMarkerPlain);
    // The checksum and the CRC cover the body alone, not the length field or the marker.
    out.push_back(ByteSum(body.data(), body.size()));
    if (a2) {
        const std::uint32_t crc = Crc32(body.data(), body.size());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    }
    return out;
}

// Stops at the first problem found. Each test makes the next read possible, so their order
// matters; bodyLength, a2 and frameSize keep what was read before a failure.
FrameCheck CheckFrame(const std::uint8_t* data, std::size_t available) {
    FrameCheck check;
    if (available < hubflash::kFrameLengthFieldSize + hubflash::kFrameMarkerAndChecksumSize) {
        check.problem = "no room";
        return check;
    }
    const std::size_t n = data[0] | (data[1] << 8);
    check.bodyLength = n;
    if (n == hubflash::kErasedLengthField) {
        check.problem = "blank";
        return check;
    }
    if (n == 0) {
        check.problem = "empty";
        return check;
    }
    const std::size_t plainFrameSize = hubflash::kFrameLengthFieldSize + n + hubflash::kFrameMarkerAndChecksumSize;
    // The marker lies behind the body, so it can be read only once the body, marker and checksum
    // are known to fit. Whether a CRC must fit as well is known only from the marker, hence the
    // second length test below.
    if (plainFrameSize > available) {
        check.problem = "length";
        return check;
    }
    const std::uint8_t* body = data + hubflash::kFrameLengthFieldSize;
    const std::uint8_t marker = body[n];
    if (marker != kMarkerA2 && marker != kMarkerPlain) {
        check.problem = "marker";
        return check;
    }
    check.a2 = marker == kMarkerA2;
    check.frameSize = plainFrameSize + (check.a2 ? hubflash::kFrameCrcSize : 0);
    if (check.frameSize > available) {
        check.problem = "length";
        return check;
    }
    if (body[n + 1] != ByteSum(body, n)) {
        check.problem = "checksum";
        return check;
    }
    if (check.a2) {
        const std::uint8_t* c = body + n + hubflash::kFrameMarkerAndChecksumSize;
        // The top byte is widened to unsigned first, as shifting it by 24 as an int could reach
        // the sign bit.
        const std::uint32_t stored = c[0] | (c[1] << 8) | (c[2] << 16) | (static_cast<std::uint32_t>(c[3]) << 24);
        if (stored != Crc32(body, n)) {
            check.problem = "crc";
            return check;
        }
    }
    check.valid = true;
    // A valid frame may hold a body shorter than 134 bytes; its version is then all zeros.
    check.version = BodyVersion(body, n);
    return check;
}

os::Bytes MakeConfigTable(std::uint32_t seed) {
    Filler filler(seed * 2654435761u + 1);
    os::Bytes table(kConfigTableBytes);
    for (auto& b : table) b = filler.next();
    table[0] = 0x5A;  // never an erased table, whatever the filler gives
    return table;
}

os::Bytes MakePackage(const os::Bytes& content, const FirmwareVersion& version, bool configFile,
                      const PackageTarget& target) {
    // 43 characters leave at least one zero byte at the end of the 44-byte field.
    if (target.manufacturer.size() > 43) throw std::invalid_argument("the manufacturer text holds at most 43 characters");
    // The trailer is 6 version bytes, 1 flag, three 16-bit ids and 44 bytes of text: 6 + 1 + 6 +
    // 44 = 57.
    os::Bytes out = content;
    out.insert(out.end(), version.begin(), version.end());
    out.push_back(configFile ? 1 : 0);
    PutLe16(out, target.vendorId);
    PutLe16(out, target.productId30);
    PutLe16(out, target.productId20);
    os::Bytes text(44, 0);
    std::copy(target.manufacturer.begin(), target.manufacturer.end(), text.begin());
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

os::Bytes MakeFirmwareFile(const FirmwareFileSpec& spec) {
    if (spec.size < kMinFirmwareBody || spec.size > kMaxFirmwareBody) {
        throw std::invalid_argument("a firmware body holds " + std::to_string(kMinFirmwareBody) + " to " +
                                    std::to_string(kMaxFirmwareBody) + " bytes");
    }
    const os::Bytes table = spec.configTable.empty() ? MakeConfigTable(spec.configSeed) : spec.configTable;
    if (table.size() != kConfigTableBytes) {
        throw std::invalid_argument("a configuration table holds 256 bytes, not " + std::to_string(table.size()));
    }
    const bool a2 = spec.a2.value_or(IsA2Version(spec.version));
    const os::Bytes body = MakeFirmwareBody(spec.size, spec.version);
    // Built on demand, for the two forms that need it. The table is exactly 256 bytes here, so the
    // frame starts at offset 256.
    auto configFile = [&] {
        os::Bytes out = table;
        const os::Bytes framed = FrameFirmware(body, a2);
        out.insert(out.end(), framed.begin(), framed.end());
        return out;
    };
    switch (spec.form) {
        case FirmwareFileSpec::Form::Plain: return body;
        case FirmwareFileSpec::Form::Framed: return FrameFirmware(body, a2);
        case FirmwareFileSpec::Form::Config: return configFile();
        case FirmwareFileSpec::Form::Package:
            return MakePackage(spec.packageConfig ? configFile() : body, spec.version, spec.packageConfig,
                               spec.target);
    }
    return body;
}

std::optional<FirmwareFileSpec::Form> ParseFirmwareForm(std::string_view name) {
    using Form = FirmwareFileSpec::Form;
    // Names must match exactly, in lower case.
    if (name == "plain") return Form::Plain;
    if (name == "framed") return Form::Framed;
    if (name == "config") return Form::Config;
    if (name == "package") return Form::Package;
    return std::nullopt;
}

}  // namespace sim
