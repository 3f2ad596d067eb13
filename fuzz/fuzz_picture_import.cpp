// Picture bytes of any content through the picture import: a conversion
// either fails with the message or gives an icon of the box's size with the
// picture inside it; the older-form upgrade of the same bytes as an icon's
// picture file never crashes and leaves a PNG, the bytes, or nothing changed.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/device.h"
#include "core/paths.h"
#include "pictures/picture_import.h"
#include "screen/icon_library.h"
#include "support/fuzz_assert.h"
#include "support/scratch_device.h"

namespace fs = std::filesystem;
using namespace lt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test::ScratchDevice w("lt-fuzz-picture");
    static const bool quiet = [] {
        w.dev->pictures->set_quiet(true);
        return true;
    }();
    (void)quiet;
    PictureImport& pic = *w.dev->pictures;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    pic.reset();
    if (size) pic.set_rotation(data[0] & 3);
    const int size_class = size > 1 && (data[1] & 1) ? ICON_SIZE_SMALL : ICON_SIZE_LARGE;
    if (pic.convert_picture_bytes(bytes, "fuzz.png", size > 1 && (data[1] & 2), size_class)) {
        const QImage& icon = pic.imported_icon();
        const QSize box = size_class == ICON_SIZE_SMALL ? QSize(ICON_SMALL_W, ICON_SMALL_H) : QSize(ICON_LARGE_W, ICON_LARGE_H);
        FUZZ_ASSERT(icon.size() == box);
        FUZZ_ASSERT(QRect(QPoint(0, 0), box).contains(pic.placement()));
    } else {
        FUZZ_ASSERT(pic.last_message() == "The picture file fuzz.png cannot be opened.");
    }
    // The same bytes as an older-form picture file.
    const fs::path f = w.dev->paths.map_for_write(IconLibrary::imported_picture_path("FUZZ"));
    {
        FILE* out = std::fopen(f.c_str(), "wb");
        if (!out) return 0;
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    pic.upgrade_picture("FUZZ");
    std::error_code ec;
    FUZZ_ASSERT(fs::exists(f, ec));
    return 0;
}
