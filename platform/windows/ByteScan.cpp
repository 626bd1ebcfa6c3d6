#include "platform/ByteScan.h"

#include <algorithm>
#include <string_view>

// The C library here has neither memrchr nor memmem; the standard library's scans come close.

qsizetype lastIndexOfByte(QByteArrayView text, char c) {
    const std::string_view bytes(text.data(), size_t(text.size()));
    const size_t at = bytes.rfind(c);
    return at == std::string_view::npos ? -1 : qsizetype(at);
}

bool containsBytes(QByteArrayView text, QByteArrayView part) {
    const std::string_view bytes(text.data(), size_t(text.size()));
    return bytes.find(std::string_view(part.data(), size_t(part.size()))) != std::string_view::npos;
}
