#pragma once
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include "platform/Bytes.h"

namespace vestari::testing {

// A small picture of one colour, encoded as a file of `format` ("PNG", "JPEG") would hold it.
inline Bytes encoded_image(QColor colour, const char* format) {
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return Bytes(bytes.constData(), bytes.constData() + bytes.size());
}

} // namespace vestari::testing
