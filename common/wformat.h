// Text formatting with the Windows C runtime's wide-format meaning, the same on every platform:
// inside a wide format %s and %ls take a wide text, %S and %hs a narrow one. Arguments carry their type,
// so a conversion that does not fit its argument is caught at run time and shown as "(?)" instead of
// reading garbage.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Real, Narrow, Wide, Pointer };

    // Integers remember whether they are 32 or 64 bits wide, because %x, %o and %u of a negative number
    // print its two's complement at that width, and %d of an unsigned number reads its bits as signed.
    // `long` is 32 bits on Windows; a Linux long keeps 64 bits only when its value needs them.
    FormatArg(int v) : kind_(Kind::Signed), bits_(32), i_(v) {}
    FormatArg(long v) : kind_(Kind::Signed), bits_(signedBits(v)), i_(v) {}
    FormatArg(long long v) : kind_(Kind::Signed), bits_(64), i_(v) {}
    FormatArg(short v) : kind_(Kind::Signed), bits_(32), i_(v) {}
    FormatArg(signed char v) : kind_(Kind::Signed), bits_(32), i_(v) {}
    FormatArg(char v) : kind_(Kind::Signed), bits_(32), i_(v) {}
    FormatArg(wchar_t v) : kind_(Kind::Unsigned), bits_(32), u_(static_cast<std::uint32_t>(v)) {}
    FormatArg(bool v) : kind_(Kind::Signed), bits_(32), i_(v ? 1 : 0) {}
    FormatArg(unsigned v) : kind_(Kind::Unsigned), bits_(32), u_(v) {}
    FormatArg(unsigned long v) : kind_(Kind::Unsigned), bits_(unsignedBits(v)), u_(v) {}
    FormatArg(unsigned long long v) : kind_(Kind::Unsigned), bits_(64), u_(v) {}
    FormatArg(unsigned short v) : kind_(Kind::Unsigned), bits_(32), u_(v) {}
    FormatArg(unsigned char v) : kind_(Kind::Unsigned), bits_(32), u_(v) {}
    FormatArg(double v) : kind_(Kind::Real), d_(v) {}
    FormatArg(float v) : kind_(Kind::Real), d_(v) {}
    FormatArg(const char* v) : kind_(Kind::Narrow), n_(v ? v : "(null)") {}
    FormatArg(const std::string& v) : kind_(Kind::Narrow), n_(v) {}
    FormatArg(std::string_view v) : kind_(Kind::Narrow), n_(v) {}
    FormatArg(const wchar_t* v) : kind_(Kind::Wide), w_(v ? v : L"(null)") {}
    FormatArg(const std::wstring& v) : kind_(Kind::Wide), w_(v) {}
    FormatArg(std::wstring_view v) : kind_(Kind::Wide), w_(v) {}
    FormatArg(const void* v)
        : kind_(Kind::Pointer), bits_(sizeof(void*) * CHAR_BIT), u_(reinterpret_cast<std::uintptr_t>(v)) {}

    Kind kind() const { return kind_; }
    bool isInteger() const { return kind_ == Kind::Signed || kind_ == Kind::Unsigned || kind_ == Kind::Pointer; }
    int bits() const { return bits_; }
    long long asSigned() const { return i_; }
    unsigned long long asUnsigned() const { return u_; }
    double asReal() const { return d_; }
    std::string_view narrow() const { return n_; }
    std::wstring_view wide() const { return w_; }

private:
    static int signedBits(long long v) { return v >= INT32_MIN && v <= INT32_MAX ? 32 : 64; }
    static int unsignedBits(unsigned long long v) { return v <= UINT32_MAX ? 32 : 64; }

    Kind kind_;
    int bits_ = 64;
    long long i_ = 0;
    unsigned long long u_ = 0;
    double d_ = 0;
    std::string_view n_;
    std::wstring_view w_;
};

// Formats at most `limit` characters (the rest is cut).
std::wstring FormatWideArgs(std::wstring_view format, const FormatArg* args, std::size_t count,
                            std::size_t limit = 4095);

template <class... A>
std::wstring FormatWide(std::wstring_view format, const A&... args) {
    const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
    return FormatWideArgs(format, list, sizeof...(A));
}

}  // namespace common
