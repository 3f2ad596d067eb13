/*
 * Reads picture bytes or a picture file into a QImage. sniff_image_format matches the first bytes
 * against the PNG, BMP, JPEG and GIF signatures. load_image_data then decodes with one
 * QImageReader fixed to that format. It falls back to QImage::loadFromData, which probes every
 * decoder, when no signature matches or the fixed reader fails. load_image_file reads the whole
 * file and takes the same path.
 */
#include "screen/image_file.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cstring>
#include <fstream>
#include <iterator>

namespace lt {

const char* sniff_image_format(const void* data, size_t size) {
    const auto* b = static_cast<const unsigned char*>(data);
    if (!b) return nullptr;
    if (size >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return "png";
    // BMP is recognised by its two leading letters alone, and only with at least 14 bytes.
    if (size >= 14 && b[0] == 'B' && b[1] == 'M') return "bmp";
    if (size >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpeg";
    if (size >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) return "gif";
    return nullptr;
}

bool load_image_data(QImage& out, const void* data, size_t size) {
    out = QImage();
    // out is null on every failure; sizes beyond INT32_MAX are refused before the cast to
    // qsizetype.
    if (!data || size == 0 || size > size_t(INT32_MAX)) return false;
    const QByteArray bytes = QByteArray::fromRawData(static_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const char* format = sniff_image_format(data, size)) {
        QBuffer buf;
        buf.setData(bytes);
        buf.open(QIODevice::ReadOnly);
        // The format is known: no other decoder is asked (asking loads them all).
        QImageReader reader(&buf, format);
        reader.setAutoDetectImageFormat(false);
        if (reader.read(&out)) return true;
        out = QImage();
    }
    // No known signature, or its decoder refused: let Qt probe every decoder.
    return out.loadFromData(bytes) && !out.isNull();
}

bool load_image_file(QImage& out, const std::filesystem::path& path) {
    out = QImage();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return load_image_data(out, bytes.data(), bytes.size());
}

}  // namespace lt
