/*
 * Searches bytes by length with the C library's memrchr and memmem, so a zero byte ends nothing.
 */
#include "platform/ByteScan.h"

#include <cstring>

qsizetype lastIndexOfByte(QByteArrayView text, char c) {
    if (text.isEmpty())
        return -1;
    const void* at = ::memrchr(text.data(), c, size_t(text.size()));
    return at ? static_cast<const char*>(at) - text.data() : -1;
}

bool containsBytes(QByteArrayView text, QByteArrayView part) {
    // An empty part is found even in empty text.
    if (part.isEmpty())
        return true;
    return !text.isEmpty() &&
           ::memmem(text.data(), size_t(text.size()), part.data(), size_t(part.size()));
}
