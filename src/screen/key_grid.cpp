// The icon-sequence key grid: the keys of the key layout below the activity
// row, with the icons chosen so far and icon prediction.
//
// What the grid shows (IconPred):
//   0  every key of the layout as it is;
//   1  keys whose icon continues no stored sequence are greyed (and not selectable);
//   2  such keys are drawn blank;
//   3  as 2, and a key that completes a stored message shows that message's label.
// Under prediction a key whose icon completes a stored message shows the
// message's own icon when the record has one (embellished icons; the database
// gives icon names only while ShowEmbellished is on). The terminator key (icon
// 185) is greyed unless the sequence is complete and can still go on (state
// 3); it is never drawn blank, so the user always finds it in its place. Keys
// with contents of their own (functions) are always shown.
//
// Icons chosen so far carry a numbered badge (their place in the sequence): blue
// while the sequence grows, green once it is complete or terminated (mark
// 185), red at a dead end (mark 242). After a complete sequence or a dead end
// the next icon starts again from the theme prefix, so prediction looks from
// there.
#include <algorithm>
#include <cstring>

#include "core/device.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "screen/palette.h"
#include "screen/screen.h"
#include "vocab/sequence.h"
#include "menus/menu.h"

namespace lt {

namespace {
constexpr int TERMINATOR_ICON = 185;
constexpr int DEAD_END_MARK = 242;
constexpr int NO_ICON = 255;
constexpr int STATE_DEAD_END = 0;
constexpr int STATE_COMPLETE = 2;
constexpr int STATE_COMPLETE_PREFIX = 3;
}  // namespace

void Screen::draw_key_grid() {
    if (dev_.status.SpCom != 2) return;
    if (dev_.menus->open()) return;
    if (keyboard_open()) return;
    Context ctx(*this);

    // The sequence so far.
    unsigned char icons[8] = {};
    int mark = 0;
    const IconSequence& seq = *dev_.sequence;
    const int n = std::clamp(seq.length(), 0, 5);
    std::memcpy(icons, seq.icons(), size_t(n));
    mark = seq.mark();
    const int state = seq.state();
    const bool dead_end = n > 0 && (mark == DEAD_END_MARK || state == STATE_DEAD_END);
    const bool complete = n > 0 && !dead_end && (mark == TERMINATOR_ICON || state == STATE_COMPLETE);
    const bool over = dead_end || complete;

    // Prediction: what may follow the sequence (or the theme prefix when the
    // sequence is over and the next icon starts a new one).
    const int pred = dev_.status.IconPred;
    std::vector<NextCodeSummary> summaries;
    if (pred > 0 && dev_.db) {
        summaries.assign(SUMMARY_COUNT, NextCodeSummary{});
        uint8_t prefix[5] = {};
        int plen = 0;
        if (over) {
            const int theme = std::clamp(int(dev_.status.Theme), 0, 2);
            if (theme >= 1) prefix[plen++] = static_cast<uint8_t>(int(dev_.status.ThemeIcon1));
            if (theme >= 2) prefix[plen++] = static_cast<uint8_t>(int(dev_.status.ThemeIcon2));
        } else {
            std::memcpy(prefix, icons, size_t(n));
            plen = n;
        }
        if (plen > 0) dev_.db->DbScanPrefix(prefix, plen, summaries.data(), DB_AREA_SEMACODE);
        else dev_.db->DbFirstCodeSummary(summaries.data());
    }

    const int row_offset = dev_.status.Locations == 1 ? 1 : 0;
    const KeyLayout* layout = dev_.files ? &dev_.files->keys : nullptr;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 8; ++c) {
            const int lr = r + row_offset;
            KeyFace f;
            f.type = 1;
            f.row = r;
            f.col = c;
            f.code = r * 16 + c;
            f.mark_code = r * 16 + c + 16;
            int icon_code = NO_ICON;
            if (layout && lr < layout->rows() && c < layout->cols()) {
                const CKey& k = layout->key(lr, c);
                icon_code = int(k.Icon);
                f.colour = std::min(int(k.Color), KEY_COLOURS - 1);
                f.label = k.Label.c_str();
                f.icon = k.IconName.c_str();
                f.message.assign(reinterpret_cast<const char*>(k.Contents.bytes()), k.Contents.length());
                f.hidden = int(k.Hidden) != 0;
            } else {
                f.blank = true;
            }
            const bool own_contents = !f.message.empty();
            if (!f.hidden && !f.blank && !own_contents) {
                if (icon_code == NO_ICON && f.icon.empty() && f.label.empty()) {
                    f.blank = true;
                } else if (pred > 0 && icon_code != NO_ICON && !summaries.empty()) {
                    if (icon_code == TERMINATOR_ICON) {
                        // The terminator keeps its picture and label in its
                        // place; it is greyed while there is nothing to end.
                        if (over || state != STATE_COMPLETE_PREFIX) f.greyed = true;
                    } else {
                        const NextCodeSummary& s = summaries[size_t(icon_code & 0xFF)];
                        if (!(s.flags & (SUMMARY_CONTINUES | SUMMARY_ENDS))) {
                            if (pred == 1) f.greyed = true;
                            else f.blank = true;
                        } else if (s.flags & SUMMARY_ENDS) {
                            if ((s.flags & SUMMARY_ICON) && s.icon[0]) f.icon = s.icon;
                            if (pred == 3 && s.label[0]) f.label = std::string(s.label, strnlen(s.label, sizeof s.label));
                        }
                    }
                }
            }
            // Badges of the icons chosen so far.
            if (icon_code != NO_ICON && !f.hidden) {
                for (int p = 0; p < n; ++p)
                    if (icons[p] == icon_code) f.sequence_position = p + 1;
                if (f.sequence_position > 0 || (icon_code == TERMINATOR_ICON && mark == TERMINATOR_ICON)) {
                    if (dead_end) f.sequence_mark = DEAD_END_MARK;
                    else if (complete) f.sequence_mark = TERMINATOR_ICON;
                    f.blank = false;
                    f.greyed = false;
                }
            }
            draw_key_locked(f, nullptr, true);
        }
    }
}

}  // namespace lt
