#pragma once
// Reading a whole file's bytes as text, whatever wrote it.
//
// decodeFile: a UTF-8 byte-order mark means UTF-8; FF FE and FE FF mean
// UTF-16 little- and big-endian; without a mark the bytes are UTF-8 when
// they hold more UTF-8 characters past ASCII than bytes that are not UTF-8,
// and Windows-1252 otherwise, so that one stray byte does not turn every
// accented name of a UTF-8 file into other characters. The mark is dropped.
// In UTF-8 a byte that is not UTF-8 stays as it is (the book refuses the
// text that holds it, saying which byte); what UTF-16 cannot read becomes
// U+FFFD (which the book refuses too).
//
// charsetToUtf8: the bytes of one value in a named character set (a vCard's
// CHARSET=), through glibc's iconv.

#include <optional>
#include <string>
#include <string_view>

enum class FileEncoding { Utf8, Utf8WithBom, Utf16LE, Utf16BE, Windows1252 };

struct DecodedFile {
    std::string text; // UTF-8
    FileEncoding encoding;
};

DecodedFile decodeFile(std::string_view bytes);

// The file's byte-order mark, if any, as decodeFile reads it; nothing when
// the file has none.
std::optional<FileEncoding> byteOrderMark(std::string_view bytes);

// Nothing when iconv does not know the character set or the bytes are not
// text in it. Windows-1252 and UTF-8 are read here without iconv.
std::optional<std::string> charsetToUtf8(std::string_view bytes, std::string_view charset);
