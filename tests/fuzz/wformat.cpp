// The wide formatter with any format and any arguments: the output never passes its limit, a smaller
// limit cuts the same output shorter, and a format without conversions is copied as it stands.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "common/wformat.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Also the room reserved for the texts below, so the two must stay tied together.
constexpr std::size_t kMaxArgs = 8;
// The drawn limit never exceeds this, which is what lets the output at this limit serve as the
// longer one in the prefix check.
constexpr std::size_t kLargestLimit = 4095;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::size_t limit = input.ConsumeIntegralInRange<std::size_t>(0, kLargestLimit);
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, kMaxArgs);
    // Texts live here so that the arguments' views stay valid.
    std::vector<std::string> narrow;
    std::vector<std::wstring> wide;
    // Each round adds at most one text and there are at most kMaxArgs rounds, so the vectors never
    // reallocate. A reallocation would move the strings and leave earlier arguments viewing freed
    // memory.
    narrow.reserve(kMaxArgs);
    wide.reserve(kMaxArgs);
    std::vector<common::FormatArg> args;
    for (std::size_t i = 0; i < count; ++i) {
        switch (input.ConsumeIntegralInRange(0, 6)) {
            case 0: args.emplace_back(input.ConsumeIntegral<int>()); break;
            case 1: args.emplace_back(input.ConsumeIntegral<long long>()); break;
            case 2: args.emplace_back(input.ConsumeIntegral<unsigned>()); break;
            case 3: args.emplace_back(input.ConsumeIntegral<unsigned long long>()); break;
            case 4: args.emplace_back(input.ConsumeFloatingPoint<double>()); break;
            case 5:
                narrow.push_back(input.ConsumeRandomLengthString(64));
                args.emplace_back(narrow.back());
                break;
            default: {
                const std::string bytes = input.ConsumeRandomLengthString(128);
                std::wstring text;
                // Two bytes make one character, low byte first, and an odd last byte is dropped:
                // 41 00 gives "A". The casts to unsigned char keep a byte such as 0x80 from being
                // sign-extended over the high bits.
                for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) {
                    text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[k]) |
                                                        (static_cast<unsigned char>(bytes[k + 1]) << 8)));
                }
                wide.push_back(text);
                args.emplace_back(wide.back());
                break;
            }
        }
    }
    // Takes everything that is left, so it must stay the last draw.
    const std::string formatBytes = input.ConsumeRemainingBytesAsString();
    std::wstring format;
    for (std::size_t k = 0; k + 1 < formatBytes.size(); k += 2) {
        format.push_back(static_cast<wchar_t>(static_cast<unsigned char>(formatBytes[k]) |
                                              (static_cast<unsigned char>(formatBytes[k + 1]) << 8)));
    }

    const std::wstring cut = common::FormatWideArgs(format, args.data(), args.size(), limit);
    const std::wstring full = common::FormatWideArgs(format, args.data(), args.size(), kLargestLimit);
    FUZZ_CHECK(cut.size() <= limit);
    FUZZ_CHECK(full.size() <= kLargestLimit);
    // Also fails if the cut output is the longer one, since the compared part of the full output
    // would then be shorter. With limit 3, "abcdef" must give "abc".
    FUZZ_CHECK(full.compare(0, cut.size(), cut) == 0);
    // The arguments must leave no trace here, and a format of 5000 characters comes back as its
    // first 4095.
    if (format.find(L'%') == std::wstring::npos) FUZZ_CHECK(full == format.substr(0, kLargestLimit));
    return 0;
}
