/*
 * Turns a wide printf-style format and an array of typed arguments into text. A Formatter walks
 * the format once: plain characters go straight to a length-limited Output, and each % is parsed
 * into a Spec and handed to the integer, real, text or character routine. Those routines build a
 * body, with a sign or radix prefix where a number needs one, and Emit pads both into the field.
 * Arguments are taken strictly from left to right, a * taking its own before the value. A missing
 * or unfitting argument puts (?) in the text and the walk goes on.
 */
#include "common/wformat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace common {
namespace {

constexpr std::wstring_view kBadArgument = L"(?)";
// Keeps absurd widths and precisions in the format from overflowing the arithmetic below; the output
// limit cuts long before this.
constexpr int kMaxFieldSize = 1 << 20;
// Bounds the buffer that RealText allocates, which grows with the precision: %.5000f gets 512
// fraction digits.
constexpr int kMaxRealPrecision = 512;

struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alternate = false;
    int width = 0;
    int precision = -1;  // none given
    bool sixtyFour = false;  // ll or I64: the number is read at 64 bits whatever its own width
    wchar_t conversion = 0;
};

// Collects output and silently drops everything past the limit.
class Output {
public:
    explicit Output(std::size_t limit) : limit_(limit) {}

    void put(wchar_t c) {
        if (text_.size() < limit_) text_.push_back(c);
    }
    void put(std::wstring_view s) { text_.append(s.substr(0, room())); }
    void fill(wchar_t c, std::size_t n) { text_.append(std::min(n, room()), c); }
    bool full() const { return text_.size() >= limit_; }
    std::wstring take() { return std::move(text_); }

private:
    // Cannot wrap below zero, because each write above keeps the text at or under the limit.
    std::size_t room() const { return limit_ - text_.size(); }

    std::size_t limit_;
    std::wstring text_;
};

// The step through unsigned char stops bytes from 0x80 up from sign-extending where char is
// signed: byte 0xE9 becomes U+00E9.
std::wstring Widen(std::string_view narrow) {
    std::wstring wide;
    wide.reserve(narrow.size());
    for (char c : narrow) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

// Writes prefix and body into a field of the conversion's width. With the 0 flag the Windows runtime pads
// with zeros between prefix and body for every conversion, text included.
void Emit(Output& out, const Spec& spec, std::wstring_view prefix, std::wstring_view body, bool zeroAllowed) {
    const std::size_t used = prefix.size() + body.size();
    // The width is a minimum, so a longer body is not cut. Comparing before subtracting keeps the
    // unsigned difference from wrapping.
    const std::size_t pad = spec.width > 0 && static_cast<std::size_t>(spec.width) > used ? spec.width - used : 0;
    // Left alignment overrides the 0 flag. Prefix - and body 42 at width 6 need 3 characters of
    // padding, giving "-42   ", "-00042" or "   -42" by branch.
    if (spec.left) {
        out.put(prefix);
        out.put(body);
        out.fill(L' ', pad);
    } else if (spec.zero && zeroAllowed) {
        out.put(prefix);
        out.fill(L'0', pad);
        out.put(body);
    } else {
        out.fill(L' ', pad);
        out.put(prefix);
        out.put(body);
    }
}

std::wstring Digits(unsigned long long value, unsigned base, bool upper) {
    const wchar_t* digits = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
    std::wstring text;
    // The body runs at least once, so zero gives one digit and not an empty text. Digits come out
    // lowest first, hence the reversal.
    do {
        text.push_back(digits[value % base]);
        value /= base;
    } while (value != 0);
    std::reverse(text.begin(), text.end());
    return text;
}

// Reads the argument at 32 or 64 bits, splits it into sign and magnitude, then applies the
// precision, the # flag and the field width, in that order.
void FormatInteger(Output& out, const Spec& spec, const FormatArg& arg) {
    int bits = arg.bits();
    if (spec.sixtyFour) bits = 64;
    const wchar_t conv = spec.conversion;
    const bool isSigned = conv == L'd' || conv == L'i';

    bool negative = false;
    unsigned long long magnitude = 0;
    // An unsigned 32-bit 4294967295 prints as -1 with %d, but as 4294967295 with %lld, where the
    // stored 64-bit value is read whole.
    if (isSigned) {
        long long value = 0;
        if (arg.kind() == FormatArg::Kind::Signed)
            value = bits == 32 ? static_cast<std::int32_t>(arg.asSigned()) : arg.asSigned();
        else  // the runtime reads an unsigned argument's bits as a signed number of the same width
            value = bits == 32 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(arg.asUnsigned()))
                               : static_cast<long long>(arg.asUnsigned());
        negative = value < 0;
        // Negating in unsigned arithmetic also works for the smallest 64-bit number, whose
        // positive counterpart does not fit in a long long.
        magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    } else if (arg.kind() == FormatArg::Kind::Signed) {
        // The width decides how a negative number looks: %x of the int -1 gives eight f digits,
        // %llx gives sixteen.
        magnitude = bits == 32 ? static_cast<std::uint32_t>(arg.asSigned()) : static_cast<unsigned long long>(arg.asSigned());
    } else {
        magnitude = bits == 32 ? static_cast<std::uint32_t>(arg.asUnsigned()) : arg.asUnsigned();
    }

    std::wstring prefix;
    if (negative)
        prefix = L"-";
    else if (isSigned && spec.plus)
        prefix = L"+";
    else if (isSigned && spec.space)
        prefix = L" ";

    std::wstring body;
    if (conv == L'p') {
        // Windows shows a pointer as all its hexadecimal digits, upper case, without a prefix.
        body = Digits(magnitude, 16, true);
        // With 8-byte pointers the value 0x1A2B shows as 0000000000001A2B. Precision and # have no
        // effect, and a wider field is padded with blanks even under the 0 flag.
        const std::size_t digits = sizeof(void*) * 2;
        if (body.size() < digits) body.insert(0, digits - body.size(), L'0');
        Emit(out, spec, L"", body, false);
        return;
    }

    const unsigned base = conv == L'o' ? 8 : (conv == L'x' || conv == L'X') ? 16 : 10;
    // Zero with an explicit precision of 0 has no digits at all. Otherwise the precision is the
    // least number of digits: %.5d of 42 gives 00042.
    if (!(spec.precision == 0 && magnitude == 0)) body = Digits(magnitude, base, conv == L'X');
    if (spec.precision > 0 && body.size() < static_cast<std::size_t>(spec.precision))
        body.insert(0, spec.precision - body.size(), L'0');
    if (spec.alternate) {
        // Runs after the precision so that zeros added there count as the leading one: %#o of 8
        // gives 010, %#.4o gives 0010. It also gives the empty body of a zero under %#.0o its
        // single 0.
        if (base == 8 && (body.empty() || body[0] != L'0')) body.insert(0, 1, L'0');
        if (base == 16 && magnitude != 0) prefix = conv == L'X' ? L"0X" : L"0x";
    }
    // An explicit precision switches the 0 flag off: %08.3d of 5 gives five blanks and 005.
    Emit(out, spec, prefix, body, spec.precision < 0);
}

// std::to_chars ignores the locale, so the decimal point is the '.' that StripFractionZeros and
// AddPointIfMissing look for. It writes no terminator, so the text is cut at the end it returns.
std::string RealText(double value, std::chars_format form, int precision) {
    std::string text(precision + 400, '\0');  // 309 integer digits at most for a double, plus sign and exponent
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value, form, precision);
    text.resize(result.ptr - text.data());
    return text;
}

// Removes the zeros that end the fraction, and the point when no fraction is left (the %g rule).
void StripFractionZeros(std::string& text) {
    const std::size_t point = text.find('.');
    if (point == std::string::npos) return;
    // find gives npos when there is no exponent, and the minimum turns that into the end of the
    // text. 1.500e+10 becomes 1.5e+10, and 2.000 becomes 2.
    const std::size_t exponent = std::min(text.find('e'), text.size());
    std::size_t end = exponent;
    while (end > point + 1 && text[end - 1] == '0') --end;
    if (end == point + 1) end = point;
    text.erase(end, exponent - end);
}

// Serves the # flag: 3 becomes 3. and 1e+10 becomes 1.e+10.
void AddPointIfMissing(std::string& text) {
    if (text.find('.') != std::string::npos) return;
    text.insert(std::min(text.find('e'), text.size()), 1, '.');
}

void FormatReal(Output& out, const Spec& spec, double value) {
    const wchar_t conv = spec.conversion;
    const bool upper = conv == L'E' || conv == L'G' || conv == L'F';
    const wchar_t lower = static_cast<wchar_t>(upper ? conv - L'A' + L'a' : conv);

    std::wstring prefix;
    // Testing the sign bit, not value < 0, keeps the minus of -0.0. The body is made from the
    // absolute value, so that Emit can put zeros between sign and digits.
    if (std::signbit(value))
        prefix = L"-";
    else if (spec.plus)
        prefix = L"+";
    else if (spec.space)
        prefix = L" ";
    const double magnitude = std::fabs(value);

    std::string text;
    bool finite = std::isfinite(magnitude);
    // Infinity and NaN ignore the precision, and Emit pads them with blanks even under the 0 flag.
    if (!finite) {
        text = std::isnan(magnitude) ? "nan" : "inf";
    } else {
        const int precision = std::min(spec.precision < 0 ? 6 : spec.precision, kMaxRealPrecision);
        if (lower == L'f') {
            text = RealText(magnitude, std::chars_format::fixed, precision);
        } else if (lower == L'e') {
            text = RealText(magnitude, std::chars_format::scientific, precision);
        } else {
            // %g: the exponent that %e would show decides between the two forms.
            const int significant = precision == 0 ? 1 : precision;
            // The exponent is read back from rounded text because rounding can raise it: 999999.7
            // at 6 digits becomes 1.00000e+06 and stays scientific, ending as 1e+06. 1234.5 has
            // exponent 3, so it is redone in fixed form with 6 - 1 - 3 = 2 decimals, 1234.50, and
            // stripped to 1234.5.
            text = RealText(magnitude, std::chars_format::scientific, significant - 1);
            const int exponent = std::stoi(text.substr(text.find('e') + 1));
            if (exponent >= -4 && exponent < significant)
                text = RealText(magnitude, std::chars_format::fixed, significant - 1 - exponent);
            if (!spec.alternate) StripFractionZeros(text);
        }
        if (spec.alternate) AddPointIfMissing(text);
    }
    if (upper) std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
    Emit(out, spec, prefix, Widen(text), finite);
}

bool IsTextConversion(wchar_t c) { return c == L's' || c == L'S' || c == L'c' || c == L'C'; }

// In a wide format the lower-case letter means wide and the upper-case one narrow; h forces narrow,
// l and w force wide.
bool WantsWide(const Spec& spec, bool hForm, bool wideForm) {
    if (hForm) return false;
    if (wideForm) return true;
    return spec.conversion == L's' || spec.conversion == L'c';
}

// Narrow and wide texts are not converted into each other: a std::string passed to %s shows (?),
// while %S or %hs takes it.
void FormatText(Output& out, const Spec& spec, const FormatArg& arg, bool wide) {
    std::wstring text;
    if (wide && arg.kind() == FormatArg::Kind::Wide)
        text = arg.wide();
    else if (!wide && arg.kind() == FormatArg::Kind::Narrow)
        text = Widen(arg.narrow());
    else
        return out.put(kBadArgument);
    // For text the precision is a maximum, applied before the padding: %5.2s of abc gives three
    // blanks and ab.
    if (spec.precision >= 0 && text.size() > static_cast<std::size_t>(spec.precision)) text.resize(spec.precision);
    Emit(out, spec, L"", text, true);
}

void FormatCharacter(Output& out, const Spec& spec, const FormatArg& arg, bool wide) {
    if (arg.kind() != FormatArg::Kind::Signed && arg.kind() != FormatArg::Kind::Unsigned) return out.put(kBadArgument);
    const unsigned long long value = arg.kind() == FormatArg::Kind::Signed ? static_cast<unsigned long long>(arg.asSigned())
                                                                          : arg.asUnsigned();
    // Windows' wchar_t holds 16 bits; a narrow character is one byte.
    const wchar_t c = static_cast<wchar_t>(wide ? value & 0xFFFF : value & 0xFF);
    // The view carries its length, so a value of 0 puts a real NUL character into the output.
    Emit(out, spec, L"", std::wstring_view(&c, 1), true);
}

// Good for one run, which moves the output away. It holds only a view of the format and a pointer
// to the arguments, so both must outlive it.
class Formatter {
public:
    Formatter(std::wstring_view format, const FormatArg* args, std::size_t count, std::size_t limit)
        : format_(format), args_(args), count_(count), out_(limit) {}

    std::wstring run() {
        // Once the output is full, the rest of the format is not parsed at all.
        while (pos_ < format_.size() && !out_.full()) {
            const wchar_t c = format_[pos_++];
            if (c != L'%')
                out_.put(c);
            else
                conversion();
        }
        return out_.take();
    }

private:
    // Null when the arguments are used up. count_ leaves out the extra 0 with which FormatWide
    // keeps its list from being empty.
    const FormatArg* nextArg() { return used_ < count_ ? &args_[used_++] : nullptr; }

    bool atEnd() const { return pos_ >= format_.size(); }
    wchar_t peek() const { return atEnd() ? 0 : format_[pos_]; }
    // Moves on only after a full match. At the end of the format substr gives an empty view; it
    // would throw only beyond it.
    bool accept(std::wstring_view s) {
        if (format_.substr(pos_, s.size()) != s) return false;
        pos_ += s.size();
        return true;
    }

    // A width or precision: digits, or * taking an int argument. False when * finds no integer.
    bool number(int& value) {
        if (accept(L"*")) {
            const FormatArg* arg = nextArg();
            if (!arg || (arg->kind() != FormatArg::Kind::Signed && arg->kind() != FormatArg::Kind::Unsigned)) return false;
            const long long v = arg->kind() == FormatArg::Kind::Signed ? arg->asSigned()
                                                                        : static_cast<long long>(arg->asUnsigned());
            // The limits are symmetric, so negating a negative width afterwards cannot overflow.
            value = static_cast<int>(std::clamp<long long>(v, -kMaxFieldSize, kMaxFieldSize));
            return true;
        }
        // No digits is a success with value 0, so a lone point, as in %.f, means precision 0.
        value = 0;
        while (peek() >= L'0' && peek() <= L'9') {
            // The cap is applied at each digit, so value * 10 stays far inside an int.
            value = std::min(value * 10 + (format_[pos_++] - L'0'), kMaxFieldSize);
        }
        return true;
    }

    void conversion() {
        const std::size_t start = pos_ - 1;
        Spec spec;
        for (bool flags = true; flags && !atEnd();) {
            switch (peek()) {
                case L'-': spec.left = true; break;
                case L'+': spec.plus = true; break;
                case L' ': spec.space = true; break;
                case L'0': spec.zero = true; break;
                case L'#': spec.alternate = true; break;
                // The continue skips the ++pos_ below, leaving the first character that is no flag
                // for the width.
                default: flags = false; continue;
            }
            ++pos_;
        }
        // A bad * is only noted here; parsing goes on so that the whole specification is consumed
        // before (?) is shown.
        bool argumentsFit = number(spec.width);
        if (spec.width < 0) {  // a negative * width means left alignment
            spec.left = true;
            spec.width = -spec.width;
        }
        if (accept(L".")) {
            // number stands first so that it runs even after a failed width; otherwise the
            // precision's text would be read as the conversion letter. A negative * precision then
            // counts as none given.
            argumentsFit = number(spec.precision) && argumentsFit;
            if (spec.precision < 0) spec.precision = -1;
        }

        bool hForm = false;
        bool wideForm = false;
        // Longer spellings are tried before their own beginnings; with l before ll, the second l
        // would be taken for the conversion letter.
        if (accept(L"hh") || accept(L"h")) {
            hForm = true;
        } else if (accept(L"ll") || accept(L"I64")) {
            spec.sixtyFour = true;
        } else if (accept(L"l") || accept(L"w")) {
            wideForm = true;
        } else {
            // Sizes that only steer the C runtime's own reading of the argument list.
            for (std::wstring_view ignored : {L"I32", L"I", L"z", L"j", L"t", L"L"})
                if (accept(ignored)) break;
        }

        // A format that ends inside a specification shows the unfinished part as written, from its
        // % on.
        if (atEnd()) return out_.put(format_.substr(start));
        spec.conversion = format_[pos_++];
        const wchar_t conv = spec.conversion;
        if (conv == L'%') return out_.put(L'%');

        const bool integer = conv == L'd' || conv == L'i' || conv == L'u' || conv == L'x' || conv == L'X' ||
                             conv == L'o' || conv == L'p';
        const bool real = conv == L'f' || conv == L'F' || conv == L'e' || conv == L'E' || conv == L'g' || conv == L'G';
        if (!integer && !real && !IsTextConversion(conv)) {
            // Not a conversion this runtime knows: shown as written, no argument taken.
            return out_.put(format_.substr(start, pos_ - start));
        }

        // Taken even when a * did not fit, so that later conversions stay in step with their
        // arguments.
        const FormatArg* arg = nextArg();
        if (!arg || !argumentsFit) return out_.put(kBadArgument);
        if (integer) {
            // Pointers count as integers here, so %x takes a pointer and %p a plain number.
            if (!arg->isInteger()) return out_.put(kBadArgument);
            return FormatInteger(out_, spec, *arg);
        }
        if (real) {
            if (arg->kind() != FormatArg::Kind::Real) return out_.put(kBadArgument);
            return FormatReal(out_, spec, arg->asReal());
        }
        const bool wide = WantsWide(spec, hForm, wideForm);
        if (conv == L's' || conv == L'S') return FormatText(out_, spec, *arg, wide);
        return FormatCharacter(out_, spec, *arg, wide);
    }

    std::wstring_view format_;
    const FormatArg* args_;
    std::size_t count_;
    std::size_t used_ = 0;
    std::size_t pos_ = 0;
    Output out_;
};

}  // namespace

std::wstring FormatWideArgs(std::wstring_view format, const FormatArg* args, std::size_t count, std::size_t limit) {
    return Formatter(format, args, count, limit).run();
}

}  // namespace common
