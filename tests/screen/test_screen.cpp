// Pixel tests of the device screen: key geometry, key colours, the volume bar,
// bitmap-font glyph substitution, greying, drawn marks and the pressed look.
#include <gtest/gtest.h>

#include <string>

#include "vocab/sequence.h"
#include "core/keys.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "screen/bitmap_font.h"
#include "screen/fonts.h"
#include "screen/keyboard.h"
#include "device_screen_fixture.h"

namespace lt::test {
namespace {

// Builds a type-1 key face at a grid row and column with a key colour, leaving every other field
// at its default.
KeyFace page_key(int row, int col, int colour) {
    KeyFace k;
    k.type = 1;
    k.row = row;
    k.col = col;
    k.colour = colour;
    return k;
}

// Key col starts at x = 1 + col × pitch. On the wide screen, column 7 starts at 701 and its
// 95-pixel key ends at 796, inside 800.
TEST_F(ScreenTest, TypeOneGridPitchIs80OnTheNormalAnd100OnTheWideScreen) {
    struct Case {
        bool wide;
        int pitch, key_w, screen_w;
    } cases[] = {{false, 80, 75, 640}, {true, 100, 95, 800}};
    for (const Case& c : cases) {
        set_wide(c.wide);
        screen().clear_screen();
        for (int col = 0; col < 8; ++col) screen().draw_key(page_key(1, col, 2));
        const QImage img = screen().snapshot();
        ASSERT_EQ(img.width(), c.screen_w);
        const int y = 100 + 95 + 20;  // inside row 1
        for (int col = 0; col < 8; ++col) {
            const int x = 1 + col * c.pitch;
            SCOPED_TRACE(testing::Message() << "wide " << c.wide << " column " << col);
            EXPECT_EQ(img.pixel(x, y) & 0xFFFFFF, pal(PAL_OUTLINE));            // left outline
            EXPECT_EQ(img.pixel(x + 10, y) & 0xFFFFFF, pal(key_fill_colour(2)));  // body
            EXPECT_EQ(img.pixel(x + c.key_w - 2, y) & 0xFFFFFF, pal(key_fill_colour(2)));
            // x - 1 falls in the gap of background before each key. For column 0 that is screen
            // column 0.
            EXPECT_EQ(img.pixel(x - 1, y) & 0xFFFFFF, pal(PAL_BACKGROUND));       // the gap before it
        }
        // The last key ends inside the screen.
        EXPECT_LT(1 + 7 * c.pitch + c.key_w, c.screen_w);
    }
}

// The colour goes through a fill table: 0 gives 255, 1 gives 48, 12 gives 31 and 30 gives 215.
// Values above 30 draw like 30, and a negative value draws like 0.
TEST_F(ScreenTest, KeyColoursAboveThirtyDrawAsThirty) {
    struct Case {
        int colour, fill;
    } cases[] = {{0, 255}, {1, 48}, {12, 31}, {30, 215}, {31, 215}, {35, 215}, {-3, 255}};
    for (const Case& c : cases) {
        screen().draw_key(page_key(2, 3, c.colour));
        // The sampled point, 20 right of and 30 below the key's corner, lies in the key body.
        const QRect r = key_rect(page_key(2, 3, c.colour), false, 100);
        EXPECT_EQ(rgb(r.left() + 20, r.top() + 30), pal(c.fill)) << "colour " << c.colour;
    }
}

// One volume bar case: screen width, Volume setting and whether speech is on, which picks the
// segment colour.
struct VolumeCase {
    bool wide;
    int volume;
    bool speech;
};

// The bar starts 8 right of and 46 below the key's corner and is 6 rows high. Segment i covers
// step × i through step × i + seg - 1. On the normal screen the step is 3, each segment is 2 wide
// and the trough is 59 pixels, so volume 20 ends at offsets 57–58. On the wide screen these are 4,
// 3 and 79. Gaps and segments past the volume stay background.
TEST_F(ScreenTest, VolumeBarDrawsOneSegmentPerStep) {
    const VolumeCase cases[] = {{false, 0, true}, {false, 20, true}, {false, 7, false}, {true, 20, true}, {true, 1, true}};
    for (const VolumeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "wide " << c.wide << " volume " << c.volume);
        set_wide(c.wide);
        dev().status.Volume.value = c.volume;
        dev().status.SpeechOn.value = c.speech ? 1 : 0;
        screen().clear_screen();
        KeyFace k = page_key(2, 0, 0);
        // This two-byte message is what gives the key its volume bar.
        k.message = std::string("\xA4\x4C", 2);
        screen().draw_key(k);
        const QRect r = key_rect(k, c.wide, 100);
        const int bx = r.left() + 8, by = r.top() + 46;
        const int step = c.wide ? 4 : 3, seg = c.wide ? 3 : 2, trough = c.wide ? 78 : 58;
        const QImage img = screen().snapshot();
        for (int x = bx; x <= bx + trough; ++x) {
            const int i = (x - bx) / step;
            const bool on = i < c.volume && (x - bx) % step < seg;
            const QRgb want = on ? pal(c.speech ? PAL_VOLUME_ON : PAL_VOLUME_OFF) : pal(PAL_BACKGROUND);
            for (int y = by; y < by + 6; ++y) ASSERT_EQ(img.pixel(x, y) & 0xFFFFFF, want) << x << "," << y;
        }
    }
    // Volumes from 0 to 20 raise no check.
    EXPECT_TRUE(d.host.checks.empty());
}

// A Volume of 25 raises one check naming status.Volume and draws as 20. Segment 19 fills offsets
// 57–58, offset 56 is a gap and offset 59 is outside the bar.
TEST_F(ScreenTest, VolumeOutOfRangeIsACheckAndDrawsTwenty) {
    KeyFace k = page_key(2, 0, 0);
    k.message = std::string("\xA4\x4C", 2);
    dev().status.Volume.value = 25;
    screen().draw_key(k);
    ASSERT_EQ(d.host.checks.size(), 1u);
    EXPECT_NE(d.host.checks[0].find("status.Volume"), std::string::npos);
    const QRect r = key_rect(k, false, 100);
    EXPECT_EQ(rgb(r.left() + 8 + 3 * 19, r.top() + 46), pal(PAL_VOLUME_ON));
    EXPECT_EQ(rgb(r.left() + 8 + 58, r.top() + 46), pal(PAL_VOLUME_ON));  // the last segment
    EXPECT_EQ(rgb(r.left() + 8 + 3 * 19 - 1, r.top() + 46), pal(PAL_BACKGROUND));
    // Nothing past x + 58.
    EXPECT_NE(rgb(r.left() + 8 + 59, r.top() + 46), pal(PAL_VOLUME_ON));
}

// A small bitmap font whose glyph g has the bits of g in its first row.
std::string numbered_font() {
    // A header followed by 256 glyphs of 12 bytes each. The first byte of glyph g is g, so each
    // glyph's top row reads back as its own number.
    std::string f(BITMAP_FONT_HEADER + 256 * 12, '\0');
    for (int g = 0; g < 256; ++g) f[size_t(BITMAP_FONT_HEADER + g * 12)] = static_cast<char>(g);
    return f;
}

// Each byte draws an 8-pixel glyph, so the returned end is 10 + 8 × 7 = 66. Some bytes draw
// another glyph: 0xAB draws 129, 0xBB draws 128, 0x80 draws 240, 0xB0 draws 131 and 0xF0 draws
// 177. 'A' and 'z' draw themselves.
TEST_F(ScreenTest, BitmapTextSubstitutesGlyphsForGuillemetsAndOthers) {
    spit(d.at("SYSTEM/FONT_SM.TRG"), numbered_font());
    const std::string text = "\xAB\x41\xBB\x80\xB0\xF0z";
    const int end = screen().draw_bitmap_text(10, 20, PAL_BLACK, PAL_WHITE, 0, text);
    EXPECT_EQ(end, 10 + 8 * int(text.size()));
    const int want[] = {129, 65, 128, 240, 131, 177, 'z'};
    const QImage img = screen().snapshot();
    for (size_t i = 0; i < text.size(); ++i) {
        // Rebuilds the glyph number from the eight pixels of row 20, with the leftmost pixel as
        // the high bit.
        int g = 0;
        for (int b = 0; b < 8; ++b)
            if ((img.pixel(10 + int(i) * 8 + b, 20) & 0xFFFFFF) == pal(PAL_BLACK)) g |= 0x80 >> b;
        EXPECT_EQ(g, want[i]) << "byte " << i;
    }
}

// With no font file in the home, nothing is drawn and the sampled pixel keeps the background.
TEST_F(ScreenTest, MissingFontFileDrawsNoText) {
    screen().clear_screen();
    screen().draw_bitmap_text(10, 20, PAL_BLACK, PAL_WHITE, 1, "ABC");
    EXPECT_EQ(rgb(12, 22), pal(PAL_BACKGROUND));
}

// The sample is an 8×8 block, so each row holds one whole byte of the pattern. Bit 7 is the
// leftmost pixel of each group of eight. Kept pixels stay white and the others become 0x555555,
// which gives 32 of each.
TEST_F(ScreenTest, GreyingAndsEveryOtherPixelWithDarkGrey) {
    screen().clear_screen();
    KeyFace k = page_key(1, 2, 0);  // white body
    screen().draw_key(k);
    screen().grey_key(1, 1, 2);
    const QRect r = key_rect(k, false, 100);
    const QImage img = screen().snapshot();
    int dark = 0, kept = 0;
    for (int y = r.top() + 10; y < r.top() + 18; ++y)
        for (int x = r.left() + 10; x < r.left() + 18; ++x) {
            // Rows alternate 0x55 and 0xAA from screen row 0: a set bit keeps the pixel.
            const unsigned pattern = (y & 1) ? 0xAA : 0x55;
            const bool keep = (pattern >> (7 - (x & 7))) & 1;
            const QRgb want = keep ? 0xFFFFFF : 0x555555;
            EXPECT_EQ(img.pixel(x, y) & 0xFFFFFF, want) << x << "," << y;
            (keep ? kept : dark)++;
        }
    EXPECT_EQ(dark, 32);
    EXPECT_EQ(kept, 32);
    // The rectangle starts one pixel inside the key: its corner stays as drawn.
    EXPECT_EQ(img.pixel(r.left(), r.top() + 20) & 0xFFFFFF, pal(PAL_OUTLINE));
}

// A shown key records mark 16 for its code 0x35. A blank, hidden or greyed key records 0.
TEST_F(ScreenTest, DrawnMarksFollowWhatKeysShow) {
    struct Case {
        bool blank, hidden, greyed;
        int mark;
    } cases[] = {{false, false, false, 16}, {true, false, false, 0}, {false, true, false, 0}, {false, false, true, 0}};
    for (const Case& c : cases) {
        KeyFace k = page_key(2, 5, 3);
        k.blank = c.blank;
        k.hidden = c.hidden;
        k.greyed = c.greyed;
        k.mark_code = 0x35;
        screen().draw_key(k);
        EXPECT_EQ(dev().seams.key_drawn_mark(0x35), c.mark);
    }
    // Activity keys keep their mark at 112 + column.
    KeyFace a = page_key(0, 6, 1);
    // Activity column 6 records its mark under 118 (112 + 6). Its top-left corner is (1 + 6 × 80,
    // 4).
    a.activity = true;
    a.blank = true;
    screen().draw_key(a);
    EXPECT_EQ(screen().key_drawn_mark(118), 0);
    EXPECT_EQ(key_rect(a, false).topLeft(), QPoint(1 + 6 * 80, 4));
}

// Pressing redraws the face 2 right and 4 down. Releasing must restore the earlier image pixel for
// pixel and set highlighted_key back to -1.
TEST_F(ScreenTest, PressedKeyMovesItsFaceAndReleaseRestoresIt) {
    screen().clear_screen();
    KeyFace k = page_key(1, 1, 2);
    k.label = "go";
    screen().draw_key(k);
    const QImage before = screen().snapshot();
    const QRect r = key_rect(k, false, 100);
    dev().seams.highlight_key(k.pointer_code(), true);
    // The face sank 2 right and 4 down: its top-left corner is background now.
    EXPECT_EQ(rgb(r.left(), r.top() + 2), pal(PAL_BACKGROUND));
    EXPECT_EQ(rgb(r.left() + 2, r.top() + 10), pal(PAL_OUTLINE));
    EXPECT_EQ(screen().highlighted_key(), k.pointer_code());
    dev().seams.highlight_key(k.pointer_code(), false);
    EXPECT_EQ(screen().snapshot(), before);
    EXPECT_EQ(screen().highlighted_key(), -1);
}

// Before anything is drawn, paint returns 0 without calling back. After one key is drawn, the
// invalidated rectangle covers that key and is narrower than 100 pixels. paint then calls back
// once with the whole 640-wide image and returns 1.
TEST_F(ScreenTest, DrawingReportsTheChangedRectangleAndPaintWaitsForTheScreen) {
    int calls = 0;
    EXPECT_EQ(screen().paint([&](const QImage&) { ++calls; }), 0);
    EXPECT_EQ(calls, 0);
    screen().clear_screen();
    d.host.invalidated.clear();
    KeyFace k = page_key(3, 4, 5);
    screen().draw_key(k);
    ASSERT_FALSE(d.host.invalidated.empty());
    const Rect& inv = d.host.invalidated.back();
    const QRect r = key_rect(k, false, 100);
    EXPECT_LE(inv.left, r.left());
    EXPECT_LE(inv.top, r.top());
    EXPECT_GE(inv.right, r.right() + 1);
    EXPECT_GE(inv.bottom, r.bottom() + 1);
    EXPECT_LT(inv.width(), 100);  // only that key
    EXPECT_EQ(screen().paint([&](const QImage& img) { calls += img.width(); }), 1);
    EXPECT_EQ(calls, 640);
}

// Drawing from inside a paint callback raises one check, whose message names the thread test.
TEST_F(ScreenTest, DrawingInsidePaintIsACheck) {
    screen().create();
    screen().paint([&](const QImage&) { screen().fill_rect(0, 0, 3, 3, 0); });
    ASSERT_EQ(d.host.checks.size(), 1u);
    EXPECT_NE(d.host.checks[0].find("idThread != s_idThread"), std::string::npos);
}

// Row 5, column 8 and key type 9 each draw nothing and return an empty rectangle. Only the bad
// type raises a check, because the count stays at one.
TEST_F(ScreenTest, KeysOutsideTheGridAreNotDrawn) {
    screen().clear_screen();
    const QImage before = screen().snapshot();
    EXPECT_TRUE(screen().draw_key(page_key(5, 0, 1)).isEmpty());
    EXPECT_TRUE(screen().draw_key(page_key(0, 8, 1)).isEmpty());
    KeyFace bad = page_key(0, 0, 1);
    bad.type = 9;
    EXPECT_TRUE(screen().draw_key(bad).isEmpty());
    EXPECT_EQ(d.host.checks.size(), 1u);  // "keytype >= 0 && keytype < KEYTYPES"
    EXPECT_EQ(screen().snapshot(), before);
}

// ---- the icon-sequence key grid ---------------------------------------------------

struct GridTest : ScreenTest {
    // The shown sequence handed to the sequence object before each draw: up to five icons, its
    // length, a mark and a state. The defaults 255 and -120 are the values the "nothing chosen"
    // cases use.
    unsigned char seq[5] = {};
    int seq_len = 0, seq_mark = 255, seq_state = -120;
    // Grid row 1 holds icons 10–40 in columns 0–3, a function key in column 4 and icon 185,
    // labelled "end", in column 5. The database holds the sequences {10,20}, {10,20,40} and {30}.
    GridTest() {
        dev().status.SpCom.value = 2;
        dev().status.Locations.value = 1;
        KeyLayout& l = dev().files->keys;
        // Layout row 1 (the grid's first row): icons 10, 20, 30, 40 and a function key.
        const int icons[] = {10, 20, 30, 40};
        for (int c = 0; c < 4; ++c) {
            l.key(1, c).Icon.value = icons[c];
            l.key(1, c).Label.Set(("k" + std::to_string(icons[c])).c_str());
        }
        l.key(1, 4).Icon.value = 255;
        const unsigned char fn[] = {0xA4, 149, 0};
        l.key(1, 4).Contents.Set(fn);
        l.key(1, 4).Label.Set("tools");
        l.key(1, 5).Icon.value = 185;
        l.key(1, 5).Label.Set("end");
        add({10, 20}, "hello");
        add({10, 20, 40}, "hello there");
        add({30}, "thirty");
    }
    // The grid as drawn with the sequence above in place.
    void draw_grid() {
        // The sequence and its state are set before drawing, because the grid reads both while it
        // draws.
        dev().sequence->set_shown(seq, seq_len, seq_mark);
        dev().sequence->set_state(seq_state);
        dev().seams.draw_key_grid();
    }
    // Stores a message under an icon sequence in the semacode area, and fails the test unless the
    // database returns DB_OK.
    void add(std::initializer_list<uint8_t> key, const std::string& msg) {
        std::vector<uint8_t> k(key);
        ASSERT_EQ(dev().db->DbAdd(DB_AREA_SEMACODE, k.data(), int(k.size()),
                                  reinterpret_cast<const uint8_t*>(msg.data()), int(msg.size()), nullptr, nullptr, 0, 0),
                  DB_OK);
    }
    // Marks of the grid keys 0..5 of the first row (layout codes 16..21).
    std::string marks() {
        // One character per column 0–5: 'x' when that key recorded a nonzero mark.
        std::string m;
        for (int c = 0; c < 6; ++c) m += screen().key_drawn_mark(16 + c) ? 'x' : '.';
        return m;
    }
};

// With nothing chosen, only 10 and 30 start stored sequences. After 10, only 20 continues. {10,20}
// is complete and also a prefix of {10,20,40}, so 40 and the terminator are marked. After a
// complete sequence, or a dead end with mark 242 and state 0, the next icon starts again. The
// function key is marked in every prediction case, and IconPred 1 marks the same keys as 2.
TEST_F(GridTest, PredictionDrawsBlankTheKeysThatContinueNothing) {
    struct Case {
        int pred;
        std::vector<unsigned char> seq;
        int state;
        int mark;
        const char* marks;  // keys 10, 20, 30, 40, tools, end
    } cases[] = {
        {0, {}, -120, 255, "xxxxxx"},       // no prediction: every key
        {2, {}, -120, 255, "x.x.x."},       // first icons: 10 and 30 start sequences
        {2, {10}, 1, 255, ".x..x."},        // after 10 only 20 goes on
        {2, {10, 20}, 3, 255, "...xxx"},    // complete and prefix: 40 and the terminator
        {1, {10}, 1, 255, ".x..x."},        // greyed keys are not selectable either
        {2, {10, 20, 40}, 2, 255, "x.x.x."},  // complete: the next icon starts anew
        {2, {10, 30}, 0, 242, "x.x.x."},      // dead end: likewise
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "IconPred " << c.pred << " length " << c.seq.size());
        dev().status.IconPred.value = c.pred;
        seq_len = int(c.seq.size());
        for (size_t i = 0; i < c.seq.size(); ++i) seq[i] = c.seq[i];
        seq_state = c.state;
        seq_mark = c.mark;
        screen().clear_screen();
        draw_grid();
        std::string want = c.marks;
        // Chosen icons stay shown (with their badge) whatever prediction says.
        for (unsigned char icon : c.seq) want[size_t(icon / 10 - 1)] = 'x';
        EXPECT_EQ(marks(), want);
    }
}

// Under prediction the terminator key keeps its face and label while there is
// nothing to end (greyed, not selectable), unlike a key that continues nothing.
TEST_F(GridTest, TerminatorKeyIsNeverDrawnBlank) {
    // With nothing chosen, the terminator's face differs from the blank face of column 1, yet it
    // records no mark.
    dev().status.IconPred.value = 2;
    seq_len = 0;
    seq_state = -120;
    screen().clear_screen();
    draw_grid();
    const QImage shot = screen().snapshot();
    auto face = [&](int col) { return shot.copy(key_rect(page_key(0, col, 0), false, 100)); };
    const QImage blank = face(1);  // icon 20 starts no sequence: drawn blank
    EXPECT_NE(face(5), blank);
    EXPECT_EQ(marks().substr(5), ".");
}

// The badge is sampled 12 left of the key's right edge and 6 below its top. With state 3 it shows
// palette 199. Unchosen icon 30 shows no badge. With state 0 and mark 242 the badge turns 215.
TEST_F(GridTest, ChosenIconsCarryNumberedBadges) {
    dev().status.IconPred.value = 0;
    seq_len = 2;
    seq[0] = 10;
    seq[1] = 20;
    seq_state = 3;
    screen().clear_screen();
    draw_grid();
    // Badge in the top-right of the key body, blue while the sequence grows.
    const QRect r10 = key_rect(page_key(0, 0, 0), false, 100);
    const QRect r30 = key_rect(page_key(0, 2, 0), false, 100);
    auto badge_pixel = [&](const QRect& r) { return rgb(r.right() - 12, r.top() + 6); };
    EXPECT_EQ(badge_pixel(r10), pal(199));
    EXPECT_NE(badge_pixel(r30), pal(199));
    seq_state = 0;
    seq_mark = 242;
    draw_grid();
    EXPECT_EQ(badge_pixel(r10), pal(215));
}

// ---- the on-screen keyboards ------------------------------------------------------

TEST(Keyboard, LayoutsHoldEightByteRecordsWithinTheScreen) {
    // Languages 0 and 5, both layouts: each key fits within 640 on the normal screen and 800 on
    // the wide one, and lies between y = 100 and 480.
    for (int lang : {0, 5})
        for (int which : {KEYBOARD_QWERTY, KEYBOARD_EXTENDED}) {
            const KeyboardLayout& l = keyboard_layout(which, lang);
            ASSERT_EQ(l.count, N_QWRTY_KEYS);
            for (int n = 0; n < l.count; ++n) {
                const QwertyKey& k = l.keys[n];
                EXPECT_GE(k.x, 0);
                EXPECT_LE(k.x + QWERTY_KEY_W, 640);
                EXPECT_LE(k.x_wide + QWERTY_KEY_W_WIDE, 800);
                EXPECT_GE(k.y, 100);
                EXPECT_LE(k.y + QWERTY_KEY_H, 480);
            }
        }
    EXPECT_EQ(keyboard_layout(KEYBOARD_QWERTY, 0).keys[11].code, 'q');
    // Language 5 puts 0xF1 in slot 31, where language 0 has ';'.
    EXPECT_EQ(keyboard_layout(KEYBOARD_QWERTY, 5).keys[31].code, 0xF1);  // ñ
    EXPECT_EQ(keyboard_layout(KEYBOARD_QWERTY, 0).keys[31].code, ';');
}

TEST(Keyboard, FunctionLabelsBreakAtHyphensAndAfterSevenCharacters) {
    // Labels break at hyphens. A run longer than seven characters splits after seven, and a hyphen
    // is added at each split.
    EXPECT_EQ(function_key_label("SPEAKER-VOLUME-UP"), "SPEAKER\nVOLUME\nUP");
    EXPECT_EQ(function_key_label("DICTIONARY"), "DICTION-\nARY");
    EXPECT_EQ(function_key_label("OK"), "OK");
    EXPECT_EQ(function_key_label("ABCDEFGHIJKLMNO"), "ABCDEFG-\nHIJKLMN-\nO");
}

TEST_F(ScreenTest, KeyboardMapsPointsToItsKeys) {
    screen().open_keyboard(KEYBOARD_QWERTY);
    ASSERT_TRUE(dev().seams.qwerty_open());
    // The centre of each sampled key maps back to that key. A point at y = 50, above the keyboard,
    // maps to -1.
    for (int n : {0, 11, 43, 65}) {
        const QRect r = screen().keyboard_key_rect(n);
        EXPECT_EQ(dev().seams.qwerty_key_at(r.center().x(), r.center().y()), n);
    }
    EXPECT_EQ(dev().seams.qwerty_key_at(2, 50), -1);
    int ch = 0, fn = 0;
    // Key 21 gives no character (-1) and function 55. An index of N_QWRTY_KEYS returns false and
    // raises the one check.
    ASSERT_TRUE(dev().seams.qwerty_key(21, &ch, &fn));  // DEL
    EXPECT_EQ(ch, -1);
    EXPECT_EQ(fn, 55);
    ASSERT_TRUE(dev().seams.qwerty_key(12, &ch, &fn));
    EXPECT_EQ(ch, 'w');
    EXPECT_FALSE(dev().seams.qwerty_key(N_QWRTY_KEYS, &ch, &fn));  // "key < N_QWRTY_KEYS"
    EXPECT_EQ(d.host.checks.size(), 1u);
    screen().close_keyboard();
    EXPECT_FALSE(dev().seams.qwerty_open());
}

}  // namespace
}  // namespace lt::test
