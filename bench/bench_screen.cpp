// Full redraws of the device screen against a plain fill of the same image:
//   BM_Fill              QImage::fill of a 640 x 480 32-bit image
//   BM_IconSequenceGrid  clear, activity row, message window and the 32-key
//                        icon-sequence grid with two icons chosen
//   BM_Page32            clear and a 32-key type-1 page with icons and labels
// The ratio of a redraw to BM_Fill (same run) is the figure to watch.
// Uses the generated product data of the build tree (strips, symbols).
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "vocab/sequence.h"
#include "core/device.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "screen/palette.h"
#include "screen/screen.h"
#include "support/test_host.h"

namespace fs = std::filesystem;
using namespace lt;

namespace {

// Thirty-two names, one per key; the setup, the activity row and the page benchmark all take a
// key's icon name and label from the same index.
const char* const kIcons[] = {"ME", "YOU", "WANT", "GO", "EAT", "DRINK", "PLAY", "STOP", "HAPPY", "SAD", "LOOK",
                              "HELP", "HOME", "SCHOOL", "PARK", "FRIEND", "BIG", "HOT", "TIRED", "SICK", "APPLE",
                              "MILK", "BALL", "BOOK", "YES", "NO", "HELLO", "THANKS", "WHAT", "WHERE", "MORE", "FINISH"};

// One device shared by both redraw benchmarks, built on the first get() and kept until the process
// ends, so its setup stays out of every timed loop.
struct Bench {
    QGuiApplication* app;
    test::TestHost host;
    fs::path home;
    std::unique_ptr<Device> dev;
    unsigned char seq[2] = {1, 3};

    Bench() {
        // These are static because QGuiApplication keeps referring to argc and argv for as long as
        // it lives.
        static int argc = 1;
        static char name[] = "bench_screen";
        static char* argv[] = {name, nullptr};
        if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
        // A null app means an application object already existed, so none is created here.
        app = QGuiApplication::instance() ? nullptr : new QGuiApplication(argc, argv);
        home = fs::temp_directory_path() / ("lt-bench-screen-" + std::to_string(::getpid()));
        fs::remove_all(home);
        fs::create_directories(home);
        std::error_code ec;
        // The error_code overload reports a failed copy in ec instead of throwing, and ec is not
        // checked afterwards.
        fs::copy(LT_HOME_SEED, home, fs::copy_options::recursive, ec);
        dev = std::make_unique<Device>(host, home);
        dev->status.SpCom.value = 2;
        dev->status.Locations.value = 1;
        dev->status.IconPred.value = 0;
        KeyLayout& l = dev->files->keys;
        // Key i goes to row 1 + i / 8 and column i % 8 with icon number i + 1, so key 9 sits at
        // row 2, column 1 with icon 10 and colour 9; colours repeat after 16 keys.
        for (int i = 0; i < 32; ++i) {
            CKey& k = l.key(1 + i / 8, i % 8);
            k.Icon.value = i + 1;
            k.IconName.Set(kIcons[i]);
            k.Label.Set(kIcons[i]);
            k.Color.value = i % 16;
        }
        const uint8_t key[] = {1, 3, 5};
        dev->db->DbAdd(DB_AREA_SEMACODE, key, 3, reinterpret_cast<const uint8_t*>("I want to eat."), 14, nullptr,
                       nullptr, 0, 0);
        // The two shown codes 1 and 3 are the start of the key {1, 3, 5} stored just above.
        dev->sequence->set_shown(seq, 2, 255);
        dev->sequence->set_state(1);
    }
    ~Bench() {
        dev.reset();
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    static Bench& get() {
        static Bench b;
        return b;
    }
};

void BM_Fill(benchmark::State& state) {
    QImage img(640, 480, QImage::Format_RGB32);
    int c = 0;
    for (auto _ : state) {
        // Masking the counter with 0xFF cycles the palette index from 0 to 255, so each fill
        // writes another colour.
        img.fill(palette_rgb(c++ & 0xFF));
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_Fill);

void BM_IconSequenceGrid(benchmark::State& state) {
    Bench& b = Bench::get();
    Screen& s = *b.dev->screen;
    for (auto _ : state) {
        s.clear_screen();
        // Four activity-row keys at columns 0, 1, 6 and 7, each with the icon, label and colour of
        // its own index.
        for (int col : {0, 1, 6, 7}) {
            KeyFace k;
            k.activity = true;
            k.col = col;
            k.icon = kIcons[col];
            k.label = kIcons[col];
            k.colour = col;
            s.draw_key(k);
        }
        s.draw_message_window("I want to go to the park.", false);
        s.draw_key_grid();
    }
}
BENCHMARK(BM_IconSequenceGrid);

void BM_Page32(benchmark::State& state) {
    Bench& b = Bench::get();
    Screen& s = *b.dev->screen;
    // The page is drawn with SpCom at 1; the setup's value 2 is put back after the loop so
    // BM_IconSequenceGrid on the shared device still finds it.
    b.dev->status.SpCom.value = 1;
    for (auto _ : state) {
        s.clear_screen();
        for (int i = 0; i < 32; ++i) {
            KeyFace k;
            // Rows here run from 0 to 3, whereas the setup's key layout uses rows 1 to 4.
            k.row = i / 8;
            k.col = i % 8;
            k.icon = kIcons[i];
            k.label = kIcons[i];
            k.colour = i % 16;
            s.draw_key(k);
        }
    }
    b.dev->status.SpCom.value = 2;
}
BENCHMARK(BM_Page32);

}  // namespace
