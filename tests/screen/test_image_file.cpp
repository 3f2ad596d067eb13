/*
 * Tests the image loading helpers. sniff_image_format names a decoder from the leading bytes,
 * load_image_data decodes a buffer and load_image_file decodes a file. Every format written here
 * must decode to the same QImage that QImage::loadFromData's own probing gives, including formats
 * with no recognised signature. Any input that fails, whether a cut or damaged buffer or a missing
 * file, must leave the target image null and not holding its earlier picture.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <filesystem>
#include <string>

#include "screen/image_file.h"
#include "support/files_fixture.h"

using namespace lt;
using namespace lt::test;

namespace {

// A 23×17 RGB32 picture with two coloured rectangles on a blue-grey fill, so decoders have more
// than one colour to reproduce.
QImage sample() {
    QImage img(23, 17, QImage::Format_RGB32);
    img.fill(0xFF336699u);
    QPainter p(&img);
    p.fillRect(3, 2, 9, 7, QColor(250, 20, 10));
    p.fillRect(12, 9, 8, 6, QColor(0, 200, 40));
    return img;
}

// Encodes the image into memory through a QBuffer. If Qt cannot write the format, the save is
// flagged and the empty result lets the caller skip that case.
std::string encoded(const QImage& img, const char* format) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buf, format)) << format;
    return bytes.toStdString();
}

// Each format decodes as Qt's own probing decodes it; the signature names the
// decoder where it can, and bytes of no known signature still go to the probe.
TEST(ImageFile, DecodesAsQtProbingDoes) {
    struct Case {
        const char* format;
        const char* sniffed;
    };
    // PPM and XPM have no signature the sniffer names. They must still decode, through the probe.
    for (const Case& c : {Case{"PNG", "png"}, Case{"BMP", "bmp"}, Case{"JPEG", "jpeg"}, Case{"PPM", nullptr},
                          Case{"XPM", nullptr}}) {
        const std::string bytes = encoded(sample(), c.format);
        if (bytes.empty()) continue;  // no writer for it here
        const char* got = sniff_image_format(bytes.data(), bytes.size());
        if (c.sniffed) EXPECT_STREQ(got, c.sniffed) << c.format;
        else EXPECT_EQ(got, nullptr) << c.format;
        QImage mine, probed;
        ASSERT_TRUE(load_image_data(mine, bytes.data(), bytes.size())) << c.format;
        ASSERT_TRUE(probed.loadFromData(QByteArray::fromStdString(bytes))) << c.format;
        EXPECT_TRUE(mine == probed) << c.format;
    }
    // A GIF built by hand. sizeof gif - 1 leaves out the zero the string literal adds at its end.
    const char gif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00!\xf9\x04\x00\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";
    EXPECT_STREQ(sniff_image_format(gif, sizeof gif - 1), "gif");

    TempHome t;
    const std::string png = encoded(sample(), "PNG");
    spit(t.path / "STRIP.png", png);
    QImage from_file;
    ASSERT_TRUE(load_image_file(from_file, t.path / "STRIP.png"));
    // The loaded picture may come back in another pixel format, so the sample is converted to that
    // format before comparing.
    EXPECT_TRUE(from_file == sample().convertToFormat(from_file.format()));
}

TEST(ImageFile, BadBytesAndMissingFilesAreNoPicture) {
    const std::string png = encoded(sample(), "PNG");
    TempHome t;
    // The bad inputs are: empty, a bare BMP signature, only the PNG signature, half a PNG, a JPEG
    // start followed by junk, and 4096 bytes of one value.
    for (const std::string& bad : {std::string(), std::string("BM"), png.substr(0, 8), png.substr(0, png.size() / 2),
                                   std::string("\xFF\xD8\xFF garbage", 11), std::string(4096, '\x5A')}) {
        // Each case starts from a real picture, so the null check shows that failure clears it.
        QImage img = sample();
        EXPECT_FALSE(load_image_data(img, bad.data(), bad.size())) << bad.size();
        EXPECT_TRUE(img.isNull());
    }
    QImage img = sample();
    EXPECT_FALSE(load_image_file(img, t.path / "missing.png"));
    EXPECT_TRUE(img.isNull());
}

}  // namespace
