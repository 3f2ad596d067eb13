// Visual scenes from bytes of any content: the first 32 bytes as a page's
// scene definition (as a transfer file may bring it), the rest as a scene
// picture, both converted from a PC file and read back as a stored scene
// file that a page names. A definition always reads within its page; a
// conversion gives the key area's bitmap or the message; drawing never
// writes outside the target.
#include <QImage>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/device.h"
#include "core/paths.h"
#include "pictures/visual_scene.h"
#include "support/fuzz_assert.h"
#include "support/scratch_device.h"

namespace fs = std::filesystem;
using namespace lt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test::ScratchDevice w("lt-fuzz-scene");
    VisualScene& s = *w.dev->scenes;
    s.set_quiet(true);

    // The definition, for a page of 1 to 40 locations.
    const int locations = size ? 1 + data[0] % 40 : 1;
    const SceneDef d = scene_def_read(data, size, locations);
    FUZZ_ASSERT(d.first >= 1 && d.first <= locations);
    FUZZ_ASSERT(d.last >= d.first && d.last <= locations);
    FUZZ_ASSERT(d.transparency >= 0 && d.transparency <= 100);
    FUZZ_ASSERT(d.name.size() <= size_t(SCENE_NAME_MAX));
    FUZZ_ASSERT(d.name.find_first_of("\\/.:") == std::string::npos);
    if (d.valid()) {
        uint8_t again[SCENE_DEF_BYTES];
        scene_def_write(d, again);
        const SceneDef e = scene_def_read(again, sizeof again, locations);
        FUZZ_ASSERT(e.name == d.name && e.first == d.first && e.last == d.last && e.transparency == d.transparency);
    }

    // The rest as a picture to import.
    const std::string bytes = size > SCENE_DEF_BYTES ? std::string(reinterpret_cast<const char*>(data) + SCENE_DEF_BYTES,
                                                                   size - SCENE_DEF_BYTES)
                                                     : std::string();
    s.reset();
    if (size) s.set_rotation(data[size - 1] & 3);
    const QSize area(160, 80);
    if (s.scene_convert_bytes(bytes, "fuzz.jpg", size > 1 && (data[1] & 1), area)) {
        FUZZ_ASSERT(s.image().size() == area);
        FUZZ_ASSERT(QRect(QPoint(0, 0), area).contains(s.placement()));
    } else {
        FUZZ_ASSERT(s.last_message() == "The picture file fuzz.jpg cannot be opened.");
    }

    // The same bytes as a stored scene file, drawn into a small target.
    const fs::path f = w.dev->paths.map_for_write(scene_picture_path("FUZZ"));
    fs::create_directories(f.parent_path());
    if (FILE* out = std::fopen(f.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    QImage target(64, 48, QImage::Format_RGB32);
    target.fill(Qt::gray);
    s.set_transparency(d.transparency);
    const int drawn = s.scene_draw(QRect(4, 4, 40, 30), "FUZZ", &target);
    FUZZ_ASSERT(drawn == 0 || drawn == 1);
    FUZZ_ASSERT(target.size() == QSize(64, 48));
    return 0;
}
