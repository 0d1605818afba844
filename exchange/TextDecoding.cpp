/*
 * Turns bytes in several encodings into UTF-8, either a whole file or one value whose character
 * set is named. decodeFile goes by the byte-order mark and weighs the bytes themselves only when
 * there is none; it has no failure result. charsetToUtf8 takes the named set at its word and can
 * fail: UTF-8 is only validated, Windows-1252 goes through cp1252ToUtf8, and other names open an
 * iconv converter for that one call.
 */
#include "TextDecoding.h"

#include "Cp1252Text.h"
#include "Utf8.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iconv.h>

namespace {

std::string decodeUtf16(std::string_view bytes, bool littleEndian)
{
    auto unitAt = [&](std::size_t i) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char32_t>(littleEndian ? first | (second << 8) : (first << 8) | second);
    };
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t unit = unitAt(i);
        // A high surrogate counts only with a low one after it, and i + 3 makes sure that unit is
        // whole. D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600, all in hexadecimal. Without a
        // partner it becomes U+FFFD below, and the next unit is read on its own.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t low = unitAt(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        utf8::append(out, unit >= 0xD800 && unit < 0xE000 ? utf8::Replacement : unit);
    }
    if (i < bytes.size()) {
        utf8::append(out, utf8::Replacement); // an odd byte at the end
    }
    return out;
}

std::string upperCase(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

class Iconv {
public:
    Iconv(const std::string& to, const std::string& from)
        : handle_(iconv_open(to.c_str(), from.c_str()))
    {
    }
    ~Iconv()
    {
        if (ok()) {
            iconv_close(handle_);
        }
    }
    // The destructor closes handle_, so a copy would close the same descriptor twice.
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    std::optional<std::string> convert(std::string_view input)
    {
        std::string out;
        // iconv takes a pointer to non-const text, though it does not write to its input.
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        while (inLeft > 0) {
            char buffer[1024];
            char* next = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t done = iconv(handle_, &in, &inLeft, &next, &outLeft);
            out.append(buffer, static_cast<std::size_t>(next - buffer));
            // E2BIG only means that the buffer is full: in and inLeft have moved on, and the next
            // round continues from there. Other errors, such as an invalid sequence or one cut
            // short at the end, discard what was converted so far.
            if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
                return std::nullopt;
            }
        }
        return out;
    }

private:
    iconv_t handle_;
};

// Whether bytes without a mark are UTF-8: more characters past ASCII that
// are UTF-8 than bytes that are not. Windows-1252 text makes UTF-8 only by
// chance (a capital A with tilde before a symbol), while a UTF-8 file that
// another program touched may hold a stray byte or two.
bool readsAsUtf8(std::string_view bytes)
{
    std::size_t characters = 0;
    std::size_t strays = 0;
    while (!bytes.empty()) {
        if (static_cast<unsigned char>(bytes[0]) < 0x80) {
            bytes.remove_prefix(1);
            continue;
        }
        const auto decoded = utf8::decodeFirst(bytes);
        (decoded ? characters : strays) += 1;
        bytes.remove_prefix(decoded ? decoded->length : 1);
    }
    // Plain ASCII has no strays and passes. A lone Windows-1252 E9 gives 0 characters against 1
    // stray and fails, and a tie fails too.
    return strays == 0 || characters > strays;
}

} // namespace

std::optional<FileEncoding> byteOrderMark(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return FileEncoding::Utf8WithBom;
    }
    if (bytes.starts_with("\xFF\xFE")) {
        return FileEncoding::Utf16LE;
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return FileEncoding::Utf16BE;
    }
    return std::nullopt;
}

DecodedFile decodeFile(std::string_view bytes)
{
    switch (byteOrderMark(bytes).value_or(FileEncoding::Utf8)) {
    case FileEncoding::Utf8WithBom:
        return { std::string(bytes.substr(3)), FileEncoding::Utf8WithBom };
    case FileEncoding::Utf16LE:
        return { decodeUtf16(bytes.substr(2), true), FileEncoding::Utf16LE };
    case FileEncoding::Utf16BE:
        return { decodeUtf16(bytes.substr(2), false), FileEncoding::Utf16BE };
    default:
        break;
    }
    if (readsAsUtf8(bytes)) {
        return { std::string(bytes), FileEncoding::Utf8 };
    }
    return { cp1252ToUtf8(bytes), FileEncoding::Windows1252 };
}

std::optional<std::string> charsetToUtf8(std::string_view bytes, std::string_view charset)
{
    const std::string name = upperCase(charset);
    if (name == "UTF-8" || name == "UTF8") {
        return utf8::isValid(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
    }
    if (name == "WINDOWS-1252" || name == "CP1252") {
        return cp1252ToUtf8(bytes);
    }
    Iconv converter("UTF-8", name);
    if (!converter.ok()) {
        return std::nullopt;
    }
    return converter.convert(bytes);
}
