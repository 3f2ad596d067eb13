// The busy indicator of long menu operations: the frames
// "SYSTEM\PROGIND\<n>.TWK" (TW pictures), read once, shown one after another
// in the middle of the screen while the operation goes on.
#include <cstdio>
#include <vector>

#include "core/check.h"
#include "core/device.h"
#include "menus/menu.h"
#include "screen/screen.h"
#include "screen/tw_picture.h"

namespace lt {

namespace {

constexpr int PROG_MAX_FRAMES = 1000;
constexpr int PROG_MAX_HEIGHT = 75;
constexpr int eProgWidthWithBtn = 230;
constexpr long PROG_MAX_FILE = 1 << 20;  // a frame file larger than this is not a frame

}  // namespace

int Menus::progress_frames() {
    if (progress_loaded_) return int(progress_.size());
    progress_loaded_ = true;
    for (int n = 0; n < PROG_MAX_FRAMES; ++n) {
        char name[40];
        std::snprintf(name, sizeof name, "SYSTEM\\PROGIND\\%d.TWK", n);
        const auto path = dev_.paths.map(name);
        FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
        if (!f) break;
        std::vector<char> bytes;
        char buf[8192];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0 && long(bytes.size()) <= PROG_MAX_FILE)
            bytes.insert(bytes.end(), buf, buf + got);
        std::fclose(f);
        QImage img;
        if (long(bytes.size()) > PROG_MAX_FILE || !tw_decode(bytes.data(), bytes.size(), img)) break;
        const int s_iProgImgHeight = img.height(), s_iProgImgWidth = img.width();
        // A frame too large for its place ends the animation where it is.
        if (!LT_CHECK(dev_, s_iProgImgHeight <= 75) || !LT_CHECK(dev_, s_iProgImgWidth <= eProgWidthWithBtn)) break;
        static_assert(PROG_MAX_HEIGHT == 75);
        progress_.push_back(img);
    }
    return int(progress_.size());
}

void Menus::progress_start(const std::string& text) {
    progress_stop();
    if (!text.empty()) dev_.host.on_notice(text);
    if (!dev_.screen || progress_frames() == 0) return;
    int w = 0, h = 0;
    for (const QImage& f : progress_) {
        w = std::max(w, f.width());
        h = std::max(h, f.height());
    }
    const QImage screen = dev_.screen->snapshot();
    progress_at_ = QPoint((screen.width() - w) / 2, 360);
    progress_saved_ = screen.copy(QRect(progress_at_, QSize(w, h)));
    progress_next_ = 0;
    progress_on_ = true;
    progress_step();
}

void Menus::progress_step() {
    if (!progress_on_ || progress_.empty() || !dev_.screen) return;
    dev_.screen->put_image(progress_at_, progress_[size_t(progress_next_)]);
    progress_next_ = (progress_next_ + 1) % int(progress_.size());
}

void Menus::progress_stop() {
    if (!progress_on_) return;
    progress_on_ = false;
    if (dev_.screen) dev_.screen->put_image(progress_at_, progress_saved_);
    progress_saved_ = QImage();
}

}  // namespace lt
