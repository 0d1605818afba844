#include "Cp1252.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iconv.h>
#include <stdexcept>

namespace {

constexpr const char* Charset = "WINDOWS-1252";
constexpr const char* Utf8 = "UTF-8";

bool isUndefinedByte(unsigned char byte)
{
    return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

// What to do with an input sequence iconv rejects: the bytes to write in its
// place and how many input bytes it takes, or nothing to give up.
struct Replacement {
    std::string output;
    std::size_t inputLength;
};
using RejectedInput = std::function<std::optional<Replacement>(std::string_view rest)>;

class Converter {
public:
    Converter(const char* to, const char* from)
        : handle_(iconv_open(to, from))
    {
        if (handle_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
        }
    }
    ~Converter() { iconv_close(handle_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    std::optional<std::string> convert(std::string_view input, const RejectedInput& onRejected)
    {
        std::string result;
        while (!input.empty()) {
            char buffer[1024];
            char* in = const_cast<char*>(input.data());
            std::size_t inLeft = input.size();
            char* out = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t done = iconv(handle_, &in, &inLeft, &out, &outLeft);
            const int error = errno;
            result.append(buffer, static_cast<std::size_t>(out - buffer));
            input.remove_prefix(input.size() - inLeft);
            if (done != static_cast<std::size_t>(-1) || error == E2BIG) {
                continue;
            }
            auto replacement = onRejected(input);
            if (!replacement) {
                return std::nullopt;
            }
            result += replacement->output;
            input.remove_prefix(replacement->inputLength);
        }
        return result;
    }

private:
    iconv_t handle_;
};

} // namespace

namespace cp1252 {

QString toUnicode(std::string_view bytes)
{
    // Only the undefined bytes are rejected: they read as U+0081 and so on.
    auto utf8 = Converter(Utf8, Charset).convert(bytes, [](std::string_view rest) -> std::optional<Replacement> {
        return Replacement { std::string { char(0xC2), rest.front() }, 1 };
    });
    return QString::fromUtf8(utf8->data(), static_cast<qsizetype>(utf8->size()));
}

std::optional<std::string> fromUnicode(const QString& text)
{
    // Characters past U+FFFF are not in Windows-1252, and toUtf8() would
    // turn a lone surrogate into a '?'.
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); })) {
        return std::nullopt;
    }
    const QByteArray utf8 = text.toUtf8();
    return Converter(Charset, Utf8)
        .convert(utf8.toStdString(), [](std::string_view rest) -> std::optional<Replacement> {
            // U+0081 and the others are C2 xx in UTF-8.
            if (rest.size() >= 2 && static_cast<unsigned char>(rest[0]) == 0xC2
                && isUndefinedByte(static_cast<unsigned char>(rest[1]))) {
                return Replacement { { rest[1] }, 2 };
            }
            return std::nullopt;
        });
}

bool canHold(const QString& text)
{
    return fromUnicode(text).has_value();
}

} // namespace cp1252
