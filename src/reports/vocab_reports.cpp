/*
 * Builds vocabulary reports for the current user area: a document of key pictures, text lines,
 * playable sounds and hover details, or only messages when there is nothing to show. make_report
 * hands a Builder to one section writer: core keys, sequences that start with, end with or contain
 * an icon, one activity, one page, or a word look-up. Each section writes through the Builder into
 * the Report and sets rep.ok on success. Key faces come from the key layout, the pages, the
 * activities and stored records read whole by get_record. key_picture draws them, and
 * picture_blanks gives the run of spaces used when pictures are off.
 */
#include "reports/vocab_reports.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/function_ids.h"
#include "core/buffers.h"
#include "core/message.h"
#include "core/device.h"
#include "core/texts.h"
#include "dbase/database.h"
#include "dbase/keys.h"
#include "dbase/vocab_files.h"
#include "reports/area_records.h"
#include "screen/geometry.h"
#include "screen/screen.h"
#include "speech/speech.h"
#include "vocab/activities.h"
#include "vocab/display_text.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"

namespace lt {

// The first vsnprintf only measures, so va_copy keeps a second list for the real write. The write
// gets size()+1 because std::string keeps room for its terminating null. A negative count from an
// encoding error gives an empty string.
std::string format_text(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out(size_t(std::max(0, n)), '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
    va_end(ap2);
    return out;
}

// Prefers the stored area name, then the files' default name for the area number, and falls back
// to the bare number when no files are loaded.
std::string area_title(Device& dev) {
    if (dev.files && dev.files->area_name[0]) return dev.files->area_name;
    if (dev.files) return dev.files->default_area_name(int(dev.globals.Area));
    return format_text("%d", int(dev.globals.Area));
}

namespace {

// First key bytes of the two spell-area records whose messages are joined into an icon's
// rationale, keyed {code, icon}.
constexpr uint8_t SPELL_RATIONALE_1 = 0x34;
constexpr uint8_t SPELL_RATIONALE_2 = 0x35;
// Layout key Icon value treated as "no icon code": such keys are skipped by name search and get no
// rationale or sound.
constexpr int NO_ICON_CODE = 255;

// Stops at the first null or at cap, so a name that fills its whole buffer without a terminator is
// still bounded.
std::string cstr(const char* p, size_t cap) { return std::string(p, strnlen(p, cap)); }

// Compares byte by byte after db_upper. Strings of different lengths never match.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (db_upper(uint8_t(a[i])) != db_upper(uint8_t(b[i]))) return false;
    return true;
}

// Renders a message as display text into a 600-byte buffer. A negative length in or out yields an
// empty string.
std::string display(Device& dev, const uint8_t* m, int n) {
    std::string out(600, '\0');
    const int len = message_display_text(dev, m, size_t(std::max(0, n)), out.data(), int(out.size()), DISPLAY_ANGLES);
    out.resize(size_t(std::max(0, len)));
    return out;
}

// A stored record read whole (icon, label, flag, colour).
struct Rec {
    // True when the record had message bytes or a nonzero flag, so a flag-only record is found
    // with an empty msg.
    bool found = false;
    std::vector<uint8_t> msg;
    std::string icon, label;
    int flag = 0, colour = 0;
};
// DbGetBytes hands back a buffer that is copied into msg and then returned to dev.buffers, so the
// Rec owns its bytes. The buffer is freed even when nothing was found.
Rec get_record(Device& dev, int area, const uint8_t* key, int len) {
    Rec r;
    unsigned char* m = nullptr;
    char icon[ICON_BUF] = {}, label[LABEL_BUF] = {};
    const int n = dev.db->DbGetBytes(area, key, len, &m, icon, label, &r.flag, &r.colour);
    if (n > 0 || r.flag) {
        r.found = true;
        if (n > 0) r.msg.assign(m, m + n);
        r.icon = cstr(icon, sizeof icon);
        r.label = cstr(label, sizeof label);
    }
    if (m) dev.buffers->buffer_free(&m);
    return r;
}

// Linear scan of the layout. It returns the first key with that icon code, or null when there are
// no files or no such key.
const CKey* layout_key_of_icon(Device& dev, int icon) {
    if (!dev.files) return nullptr;
    const KeyLayout& l = dev.files->keys;
    for (int r = 0; r < l.rows(); ++r)
        for (int c = 0; c < l.cols(); ++c)
            if (int(l.key(r, c).Icon) == icon) return &l.key(r, c);
    return nullptr;
}

// Colour is capped at 30. A key with no icon name, label or contents becomes a blank face.
void face_from_key(const CKey& k, KeyFace& f) {
    f.type = 1;
    f.colour = std::min(int(k.Color), 30);
    f.label = k.Label.c_str();
    f.icon = k.IconName.c_str();
    f.message.assign(reinterpret_cast<const char*>(k.Contents.bytes()), k.Contents.length());
    f.hidden = false;
    if (f.icon.empty() && f.label.empty() && f.message.empty()) f.blank = true;
}

}  // namespace

// Positions past row 4 or column 7 are reset to 0,0 so key_rect stays inside the drawn layout. The
// canvas is the key rectangle plus an 8 by 7 margin, and draw_key reports the footprint the image
// is cropped to. An empty footprint gives a null image. Scaling is skipped within 1% of 1.0, and
// each side is kept at 1 pixel or more.
QImage key_picture(Device& dev, const KeyFace& face, double scale) {
    if (!dev.screen) return {};
    KeyFace f = face;
    if (f.row > 4 || f.col > 7) f.row = f.col = 0;
    f.x = f.y = -1;
    f.pressed = false;
    const bool wide = dev.screen->wide();
    const QRect r = key_rect(f, wide);
    QImage img(r.width() + 8, r.height() + 7, QImage::Format_RGB32);
    img.fill(Qt::white);
    const QRect foot = dev.screen->draw_key(f, &img);
    if (foot.isEmpty()) return {};
    img = img.copy(QRect(0, 0, std::min(foot.width(), img.width()), std::min(foot.height(), img.height())));
    if (scale > 0 && std::abs(scale - 1.0) > 0.01)
        img = img.scaled(std::max(1, int(img.width() * scale)), std::max(1, int(img.height() * scale)),
                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return img;
}

// The +8 gives each class some slack. On a narrow screen, width 130 passes 88 but not 136, so
// class 2 gives 32 blanks. Anything wider than the third class stays in class 4.
std::string picture_blanks(Device& dev, int width) {
    // Size classes 1 to 4: the key widths of the pages of 32, 15, 8 and 4 keys;
    // a picture takes the blanks of the smallest class it fits.
    const bool wide = dev.screen && dev.screen->wide();
    static constexpr int kWidth[2][4] = {{80, 128, 160, 320}, {100, 160, 200, 400}};
    static constexpr int kBlanks[2][4] = {{20, 32, 40, 81}, {24, 40, 49, 100}};
    int k = 0;
    while (k < 3 && width > kWidth[wide][k] + 8) ++k;
    return std::string(size_t(kBlanks[wide][k]), ' ');
}

// A code missing from the layout still gets a face, its number as label with the text icon, but
// the call returns false.
bool face_of_icon(Device& dev, int icon, KeyFace& out) {
    const CKey* k = layout_key_of_icon(dev, icon);
    out = KeyFace{};
    if (!k) {
        out.label = format_text("%d", icon);
        out.icon = TEXT_ICON;
        return false;
    }
    face_from_key(*k, out);
    return true;
}

// Codes 44 to 47 are drawn as activity-row keys at their top-row column. Other codes split into
// nibbles, e.g. 0x23 gives row 2, column 3. A page type outside 1 to 4 is drawn as type 1. Returns
// true when the key has a message or a flag.
bool face_of_page_key(Device& dev, int page, int code, KeyFace& out) {
    out = KeyFace{};
    int type = 1;
    char name[LABEL_BUF] = {};
    dev.pages->PageGetHeader(page, &type, name, nullptr);
    unsigned char* m = nullptr;
    char icon[ICON_BUF] = {}, label[LABEL_BUF] = {};
    int flag = 0, colour = 0;
    const int n = dev.pages->PageGetKey(page, code, &m, icon, label, &flag, &colour);
    if (code >= 44 && code <= 47) {
        out.activity = true;
        out.col = Pages::PageTopRowColumn(code);
    } else {
        out.type = (type >= 1 && type <= 4) ? type : 1;
        out.row = code >> 4;
        out.col = code & 0x0F;
    }
    out.colour = colour;
    out.icon = cstr(icon, sizeof icon);
    out.label = cstr(label, sizeof label);
    // With neither label nor icon, the key shows the start of its spoken text, cut to LABELLEN.
    if (out.label.empty() && out.icon.empty() && n > 0) out.label = display(dev, m, n).substr(0, LABELLEN);
    out.blank = n <= 0 && !flag;
    if (m) dev.buffers->buffer_free(&m);
    return !out.blank;
}

// Always an activity-row face, with its column clamped to 0 to 7. Label fallback and the blank
// rule match face_of_page_key.
bool face_of_activity_key(Device& dev, int activity, int frame, int key, KeyFace& out) {
    out = KeyFace{};
    unsigned char* m = nullptr;
    char icon[ICON_BUF] = {}, label[LABEL_BUF] = {};
    int flag = 0, colour = 0;
    const int n = dev.activities->activity_key_message(activity, frame, key, &m, icon, label, &flag, &colour);
    out.activity = true;
    out.col = std::clamp(key, 0, 7);
    out.colour = colour;
    out.icon = cstr(icon, sizeof icon);
    out.label = cstr(label, sizeof label);
    if (out.label.empty() && out.icon.empty() && n > 0) out.label = display(dev, m, n).substr(0, LABELLEN);
    out.blank = n <= 0 && !flag;
    if (m) dev.buffers->buffer_free(&m);
    return !out.blank;
}

// Dispatches on the step kind. An unknown kind leaves out untouched and returns false.
bool face_of_step(Device& dev, const PathStep& s, KeyFace& out) {
    switch (s.kind) {
        case PathStep::Icon: return face_of_icon(dev, s.icon, out);
        case PathStep::PageKey: return face_of_page_key(dev, s.page, s.code, out);
        case PathStep::ActivityKey: return face_of_activity_key(dev, s.activity, s.frame, s.key, out);
    }
    return false;
}

namespace {

// Every section writes through one Builder, which carries the device, the options, the report
// being filled and an optional scale override.
class Builder {
public:
    Builder(Device& dev, const ReportOptions& opt, Report& rep) : dev_(dev), opt_(opt), rep_(rep) {}

    void text(const std::string& s) { rep_.doc.text(s); }
    // Caption and hover detail go with the image. When pictures are off or drawing fails, a run of
    // blanks sized by the unscaled width takes its place, so columns of text still line up. With
    // no image the width is taken as 80, the smallest class.
    void picture(const KeyFace& face, const std::string& what, const std::string& detail = {}, int icon = -1) {
        KeyFace f = face;
        // Without labels a key with a picture shows the picture alone.
        if (!opt_.labels && !f.icon.empty() && f.icon != TEXT_ICON) f.label.clear();
        // scale_ is set only by core_keys when a row must shrink. Otherwise the options' scale
        // applies.
        const double scale = scale_ > 0 ? scale_ : opt_.scale;
        QImage img = key_picture(dev_, f, scale);
        if (!opt_.pictures || img.isNull()) {
            text(picture_blanks(dev_, img.isNull() ? 80 : int(img.width() / std::max(0.1, scale))));
            return;
        }
        rep_.doc.picture(std::move(img), "[" + what + "]", detail, icon);
    }
    // A sound entry is added only for a flagged record when speech is available, and otherwise the
    // no-sound text is returned. The type letter ('M', 'A' or 'P') and the key bytes pick the file
    // name, which is returned for the detail text.
    std::string wav(const uint8_t* codes, int n, int type, const Rec& r, const std::string& what) {
        if (!r.flag || !dev_.speech) return dev_.txt(_NOWAV978);
        std::string f = dev_.speech->file_name(codes, n, type);
        rep_.doc.play(f, what, std::vector<uint8_t>(codes, codes + n), char(type));
        return f;
    }
    // Joins the messages of the two spell records {0x34, icon} and {0x35, icon}. A missing record
    // adds nothing, and the result is cut to 254 bytes.
    std::string rationale(int icon) {
        std::string out;
        for (uint8_t code : {SPELL_RATIONALE_1, SPELL_RATIONALE_2}) {
            const uint8_t key[2] = {code, uint8_t(icon)};
            Rec r = get_record(dev_, DB_AREA_SPELL, key, 2);
            out.append(r.msg.begin(), r.msg.end());
        }
        if (out.size() > 254) out.resize(254);
        return out;
    }
    // Messages live outside the document, so they survive when make_report drops the document of a
    // failed report.
    void message(const std::string& m) { rep_.messages.push_back(m); }

    Device& dev_;
    const ReportOptions& opt_;
    Report& rep_;
    double scale_ = 0;  // this report's own picture scale (0: the options')
};

// What the vocabulary view takes from the screen's width besides a row of
// key pictures: its margins, frame, scroll bar and the blank before the row.
constexpr int kViewAllowance = 48;

// Replaces everything from "Icon File:" up to the line break with the none text and keeps the
// break. Text without that label is returned as is.
std::string icon_file_text(Device& dev, const std::string& line_fmt_result, bool has_icon) {
    if (has_icon) return line_fmt_result;
    // The key has no picture: "Icon File: none" in place of the empty name.
    std::string s = line_fmt_result;
    const size_t at = s.find("Icon File:");
    if (at != std::string::npos) {
        size_t end = s.find('\n', at);
        s.replace(at, (end == std::string::npos ? s.size() : end) - at, dev.txt(_ICFNONE926));
    }
    return s;
}

// Draws the layout grid from its first used row down, one text row per layout row. Hover details
// go on each picture, and the detail lines of used keys are gathered and written after the grid.
void core_keys(Device& dev, Builder& b) {
    const KeyLayout& l = dev.files->keys;
    b.text(format_text(dev.txt(_CKAHEAD923), area_title(dev).c_str()));
    b.text(dev.txt(_READONL967));
    b.rep_.doc.read_only = true;
    // A key counts as used when it has an icon code, an icon name, a label or contents.
    auto used = [&](int r, int c) {
        const CKey& k = l.key(r, c);
        return int(k.Icon) != NO_ICON_CODE || k.IconName.c_str()[0] || k.Label.c_str()[0] || k.Contents.length();
    };
    // Stays at rows() when no key is used, which skips both the fitting step and the grid. The
    // outer loop ends after the first row with a used key.
    int first = l.rows();
    for (int r = 0; r < l.rows() && first == l.rows(); ++r)
        for (int c = 0; c < l.cols(); ++c)
            if (used(r, c)) first = r;
    // A full row at the keys' own size is a little wider than the view: the
    // pictures of this report are drawn just small enough for one to fit.
    for (int c = 0; b.opt_.fit_rows && first < l.rows() && c < l.cols(); ++c) {
        // Only the first used key of that row is measured. Example: scale 1, a 120-pixel key and 8
        // columns need 960 pixels. With room 800, scale_ becomes 800/960, about 0.83.
        if (!used(first, c)) continue;
        KeyFace f;
        face_from_key(l.key(first, c), f);
        f.row = std::min(first, 4);
        f.col = c;
        const QImage one = key_picture(dev, f, b.opt_.scale);
        const int room = screen_width(dev) - kViewAllowance;
        if (!one.isNull() && one.width() * l.cols() > room)
            b.scale_ = b.opt_.scale * room / (double(one.width()) * l.cols());
        break;
    }
    std::string details;
    for (int r = first; r < l.rows(); ++r) {
        for (int c = 0; c < l.cols(); ++c) {
            const CKey& k = l.key(r, c);
            KeyFace f;
            face_from_key(k, f);
            // Row positions beyond 4 are drawn as row 4, since key_picture would otherwise reset
            // them to the top corner.
            f.row = std::min(r, 4);
            f.col = c;
            if (!used(r, c)) f.blank = true;
            const int icon = int(k.Icon);
            const std::string name = k.IconName.c_str();
            const std::string tool = dev.txt(k.Contents.length() ? _TOOLVAL976 : _ICNVAL975);
            const std::string rat = icon != NO_ICON_CODE ? b.rationale(icon) : std::string();
            std::string wav = dev.txt(_NOWAV978);
            if (icon != NO_ICON_CODE) {
                const uint8_t key[1] = {uint8_t(icon)};
                // The Semacode record keyed by the single icon code gives the spoken text. Without
                // one, the key's label is used for the sound caption.
                Rec rec = get_record(dev, DB_AREA_SEMACODE, key, 1);
                std::string said = rec.found ? display(dev, rec.msg.data(), int(rec.msg.size())) : std::string(k.Label.c_str());
                wav = b.wav(key, 1, 'M', rec, said);
            }
            // A separate icon file name wins over the icon name.
            const std::string file = k.IconFile.c_str()[0] ? k.IconFile.c_str() : name;
            const std::string hidden = int(k.Hidden) ? std::string(" ") + dev.txt(_HIDDEN962) : std::string();
            // The rationale variants of the detail and hover formats take one extra text argument,
            // so the choice must follow rat.
            std::string d = rat.empty()
                                ? format_text(dev.txt(_CKADETN925), (name + hidden).c_str(), tool.c_str(), r, c + 1,
                                              file.c_str(), "", wav.c_str())
                                : format_text(dev.txt(_CKADET924), (name + hidden).c_str(), tool.c_str(), rat.c_str(),
                                              r, c + 1, file.c_str(), "", wav.c_str());
            std::string pop = rat.empty() ? format_text(dev.txt(_POPCORN969), name.c_str(), tool.c_str(), r, c + 1,
                                                        file.c_str(), "", wav.c_str())
                                          : format_text(dev.txt(_POPCORE968), name.c_str(), tool.c_str(), rat.c_str(),
                                                        r, c + 1, file.c_str(), "", wav.c_str());
            b.picture(f, name.empty() ? std::string(k.Label.c_str()) : name, icon_file_text(dev, pop, !name.empty()),
                      icon != NO_ICON_CODE ? icon : -1);
            // Unused keys are still drawn as blanks to keep the grid, but they add no detail line.
            if (used(r, c)) details += icon_file_text(dev, d, !name.empty());
        }
        b.text("\r\n ");
    }
    b.text("\r\n ");
    b.text(details);
}

// Matches the icon name or label, ignoring case, over keys that have an icon code. The first match
// wins, and -1 means none.
int icon_of_name(Device& dev, const std::string& name) {
    const KeyLayout& l = dev.files->keys;
    for (int r = 0; r < l.rows(); ++r)
        for (int c = 0; c < l.cols(); ++c) {
            const CKey& k = l.key(r, c);
            if (int(k.Icon) == NO_ICON_CODE) continue;
            if (same_name(k.IconName.c_str(), name) || same_name(k.Label.c_str(), name)) return int(k.Icon);
        }
    return -1;
}

// For icons {3,7,9} and icon 9: EndsWith and Contains are true, StartsWith is false. An empty
// sequence never matches.
bool matches(ReportKind kind, const uint8_t* icons, int n, int icon) {
    if (n < 1) return false;
    switch (kind) {
        case ReportKind::StartsWith:
        case ReportKind::DynStartsWith: return icons[0] == icon;
        case ReportKind::EndsWith:
        case ReportKind::DynEndsWith: return icons[n - 1] == icon;
        default: return std::find(icons, icons + n, uint8_t(icon)) != icons + n;
    }
}

std::string activity_name(Device& dev, int act) {
    char name[LABEL_BUF] = {};
    dev.activities->activity_header(act, nullptr, nullptr, nullptr, name);
    return cstr(name, sizeof name);
}

// Plain kinds scan the Semacode area, and every record counts as present. Dynamic kinds scan only
// spell records keyed by SPELL_ACTIVITY_LINK with at least one icon byte, and they match and show
// the key without that byte.
void sequences(Device& dev, Builder& b, ReportKind kind, const std::string& arg) {
    const bool dyn = kind == ReportKind::DynStartsWith || kind == ReportKind::DynEndsWith || kind == ReportKind::DynContains;
    int any = 0;
    std::vector<std::pair<std::vector<uint8_t>, Rec>> found;
    const int icon = icon_of_name(dev, arg);
    if (!dyn) {
        for_each_area_record(dev.db->AreaBytes(DB_AREA_SEMACODE), [&](const AreaRecord& r) {
            ++any;
            if (icon >= 0 && matches(kind, r.key, r.klen, icon)) {
                Rec rec;
                rec.found = true;
                rec.msg.assign(r.message, r.message + r.mlen);
                rec.flag = r.flag;
                found.emplace_back(std::vector<uint8_t>(r.key, r.key + r.klen), rec);
            }
            return true;
        });
    } else {
        for_each_area_record(dev.db->AreaBytes(DB_AREA_SPELL), [&](const AreaRecord& r) {
            if (r.klen < 2 || r.key[0] != SPELL_ACTIVITY_LINK) return true;
            ++any;
            if (icon >= 0 && matches(kind, r.key + 1, r.klen - 1, icon)) {
                Rec rec;
                rec.found = true;
                rec.msg.assign(r.message, r.message + r.mlen);
                found.emplace_back(std::vector<uint8_t>(r.key + 1, r.key + r.klen), rec);
            }
            return true;
        });
    }
    const int area = int(dev.globals.Area);
    // The emptiness check comes before the name check, so an empty area reports "no sequences"
    // even for an unknown word.
    if (!any) {
        b.message(format_text(dev.txt(dyn ? _NODYN920 : _NOCORE919), area));
        return;
    }
    if (icon < 0) {
        b.message(format_text(dev.txt(_WNOTFND954), arg.c_str()));
        return;
    }
    const int heading = kind == ReportKind::StartsWith     ? _CSSTART928
                        : kind == ReportKind::EndsWith     ? _CSEND929
                        : kind == ReportKind::Contains     ? _CSCONT930
                        : kind == ReportKind::DynStartsWith ? _DASTART932
                        : kind == ReportKind::DynEndsWith  ? _DAEND933
                                                           : _DACONT934;
    KeyFace named;
    face_of_icon(dev, icon, named);
    // The heading names the icon by its picture name, or by its label or number when it has none.
    b.text(format_text(dev.txt(heading), named.icon.empty() ? named.label.c_str() : named.icon.c_str()));
    b.text("\r\n\r\n ");
    // When nothing matched, the heading and a not-found line are still written, and the report
    // still counts as made.
    if (found.empty()) b.text(format_text(dev.txt(_WNOTFND954), arg.c_str()));
    for (auto& [icons, rec] : found) {
        if (dyn) b.text(dev.txt(_DYNHEAD964));
        std::string names;
        for (uint8_t ic : icons) {
            KeyFace f;
            face_of_icon(dev, ic, f);
            b.picture(f, f.icon.empty() ? f.label : f.icon);
            names += (names.empty() ? "" : " ") + (f.icon.empty() ? f.label : f.icon);
        }
        b.text(" ");
        if (dyn) {
            int act = -1;
            // One byte is the activity number itself. Two bytes are base 64 digits stored one
            // above their value, e.g. {5,2} gives (2-1)*64 + (5-1) = 68. Other lengths give no
            // name.
            if (rec.msg.size() == 1) act = rec.msg[0];
            else if (rec.msg.size() == 2) act = (rec.msg[1] - 1) * 64 + (rec.msg[0] - 1);
            b.text(format_text(dev.txt(_SEQMSG931), dev.txt(_ACTIVTY965),
                               act >= 0 ? activity_name(dev, act).c_str() : ""));
        } else {
            const std::string said = display(dev, rec.msg.data(), int(rec.msg.size()));
            b.wav(icons.data(), int(icons.size()), 'M', rec, said);
            b.text(format_text(dev.txt(_SEQMSG931), dev.txt(_CORESEQ963), said.c_str()));
        }
    }
    b.rep_.ok = true;
}

// Shows every frame of the named activity as one row of keys, then the detail lines of filled keys
// with any activity or page each one links to by name.
void activity(Device& dev, Builder& b, const std::string& name) {
    if (dev.activities->activity_count() <= 0) {
        b.message(format_text(dev.txt(_NOACT921), int(dev.globals.Area)));
        return;
    }
    const int act = dev.activities->activity_find(name.c_str());
    if (act < 0) {
        b.message(format_text(dev.txt(_WNOTFND954), name.c_str()));
        return;
    }
    const std::string title = activity_name(dev, act);
    b.rep_.doc.read_only = true;
    b.text(format_text(dev.txt(_ACTHEAD936), area_title(dev).c_str(), title.c_str()));
    b.text(dev.txt(_READONL967));
    // The frame count is clamped to 1 to MAX_FRAMES, so an activity always shows at least one row.
    const int frames = std::clamp(dev.activities->activity_frame_count(act), 1, MAX_FRAMES);
    std::string details;
    std::vector<std::pair<std::string, Rec>> links;
    for (int fr = 0; fr < frames; ++fr) {
        for (int key : ACTIVITY_ROW_INDEX) {
            KeyFace f;
            const bool filled = face_of_activity_key(dev, act, fr, key, f);
            const bool hidden = dev.activities->activity_key_marked(act, fr, key) != 0;
            // Stored key of an activity key: activity number split into low and high 6 bits, then
            // frame and key, e.g. activity 70 gives {6,1,fr,key}.
            const uint8_t kb[4] = {uint8_t(act & 63), uint8_t(act >> 6), uint8_t(fr), uint8_t(key)};
            Rec rec = get_record(dev, DB_AREA_ACT, kb, 4);
            const std::string said = display(dev, rec.msg.data(), int(rec.msg.size()));
            const std::string label = f.label + (hidden ? std::string(" ") + dev.txt(_HIDDEN962) : std::string());
            const std::string wav = filled ? b.wav(kb, 4, 'A', rec, said) : std::string(dev.txt(_NOWAV978));
            std::string pop = format_text(dev.txt(_POPACT971), title.c_str(), label.c_str(), f.icon.c_str(), "", fr + 1,
                                          key + 1, wav.c_str(), said.c_str());
            b.picture(f, label.empty() ? f.icon : label, icon_file_text(dev, pop, !f.icon.empty()));
            if (filled) {
                details += icon_file_text(dev,
                                          format_text(dev.txt(_ACTDET937), title.c_str(), label.c_str(), f.icon.c_str(),
                                                      "", fr + 1, key + 1, wav.c_str(), said.c_str()),
                                          !f.icon.empty());
                const SpokenText t = spoken_text(rec.msg.data(), int(rec.msg.size()));
                if (t.link == SpokenText::Activity)
                    details += format_text(dev.txt(_LNKACT938), t.link_name.c_str());
                else if (t.link == SpokenText::Page)
                    details += format_text(dev.txt(_LNKPG939), t.link_name.c_str());
            }
        }
        b.text("\r\n ");
    }
    b.text("\r\n ");
    b.text(details);
    b.rep_.ok = true;
}

// Every listed page whose header reads back 1 is compared by name without case, and the last match
// wins.
void page(Device& dev, Builder& b, const std::string& name) {
    const std::vector<int> list = dev.pages->PageList(false);
    if (list.empty()) {
        b.message(format_text(dev.txt(_NOPG922), int(dev.globals.Area)));
        return;
    }
    int pg = -1;
    for (int p : list) {
        char n[LABEL_BUF] = {};
        int type = 1;
        if (dev.pages->PageGetHeader(p, &type, n, nullptr) == 1 && same_name(cstr(n, sizeof n), name)) pg = p;
    }
    if (pg < 0) {
        b.message(format_text(dev.txt(_WNOTFND954), name.c_str()));
        return;
    }
    char n[LABEL_BUF] = {};
    int type = 1;
    dev.pages->PageGetHeader(pg, &type, n, nullptr);
    const std::string title = cstr(n, sizeof n);
    b.rep_.doc.read_only = true;
    b.text(format_text(dev.txt(_PGHEAD941), area_title(dev).c_str(), title.c_str()));
    b.text(dev.txt(_READONL967));
    const PageLayout lay = page_layout(type);
    std::string details;
    for (int r = 0; r < lay.rows; ++r) {
        for (int c = 0; c < lay.columns; ++c) {
            if (type == 1 && r == 0 && c >= 2 && c <= 5) continue;  // the message window
            // Pages other than type 1 take their top-row codes from PageTopRowKey. Other keys use
            // row*16+column, e.g. row 2, column 3 gives 0x23.
            const int code = (type != 1 && r == 0) ? Pages::PageTopRowKey(c) : r * 16 + c;
            KeyFace f;
            const bool filled = face_of_page_key(dev, pg, code, f);
            const bool hidden = dev.pages->PageKeyHidden(pg, code);
            // Stored key of a page key: page number split into low and high 6 bits, then the key
            // code.
            const uint8_t kb[3] = {uint8_t(pg & 63), uint8_t(pg >> 6), uint8_t(code)};
            Rec rec = get_record(dev, DB_AREA_PAGE, kb, 3);
            const std::string said = display(dev, rec.msg.data(), int(rec.msg.size()));
            const std::string label = f.label + (hidden ? std::string(" ") + dev.txt(_HIDDEN962) : std::string());
            const std::string wav = filled ? b.wav(kb, 3, 'P', rec, said) : std::string(dev.txt(_NOWAV978));
            std::string pop = format_text(dev.txt(_POPPG972), title.c_str(), label.c_str(), f.icon.c_str(), "", r + 1,
                                          c + 1, wav.c_str(), said.c_str());
            b.picture(f, label.empty() ? f.icon : label, icon_file_text(dev, pop, !f.icon.empty()));
            if (!filled) continue;
            details += icon_file_text(dev,
                                      format_text(dev.txt(_PGDET942), title.c_str(), label.c_str(), f.icon.c_str(), "",
                                                  r + 1, c + 1, wav.c_str(), said.c_str()),
                                      !f.icon.empty());
            // Each element moves the scan on by at least one byte, so a zero-length element cannot
            // stall it. Only function elements with text add "sets activity/page" lines.
            for (size_t i = 0; i < rec.msg.size();) {
                const Element e = read_element(rec.msg.data() + i, rec.msg.size() - i);
                i += size_t(std::max(1, e.length));
                if (e.ch >= 0 || !e.has_text) continue;
                if (e.function == FN_SET_ACTIVITY) details += format_text(dev.txt(_SETACT943), e.text);
                else if (e.function == FN_SET_PAGE) details += format_text(dev.txt(_SETPG944), e.text);
                else if (e.function == FN_SET_PAGE_TEMPORARY) details += format_text(dev.txt(_SETPGT945), e.text);
            }
        }
        b.text("\r\n ");
    }
    b.text("\r\n ");
    b.text(details);
    b.rep_.ok = true;
}

// Needs the word index. Past LOOKUP_MAX_LOCATIONS only the too-many message is given, with no
// partial list. Paths are grouped into core, activity and page sections by the kind of their first
// step.
void lookup(Device& dev, Builder& b, const std::string& text) {
    const LookupResult r = lookup_word(dev, text);
    if (!r.index_ok) {
        b.message(dev.txt(_WWINIDX1008));
        return;
    }
    if (r.more) {
        b.message(format_text(dev.txt(_TOOMANY953), LOOKUP_MAX_LOCATIONS));
        return;
    }
    if (r.paths.empty()) {
        b.message(format_text(dev.txt(_WNOTFND954), text.c_str()));
        return;
    }
    b.text(format_text(dev.txt(_FOUNDIN946), text.c_str(), area_title(dev).c_str()));
    const int sections[3] = {_FNDCORE947, _FNDACT948, _FNDPG949};
    const PathStep::Kind kinds[3] = {PathStep::Icon, PathStep::ActivityKey, PathStep::PageKey};
    for (int s = 0; s < 3; ++s) {
        bool headed = false;
        for (const Path& p : r.paths) {
            if (p.empty() || p.front().kind != kinds[s]) continue;
            // Each section heading is written once, and only when some path of its kind exists.
            if (!headed) b.text(dev.txt(sections[s]));
            headed = true;
            for (const PathStep& st : p) {
                KeyFace f;
                face_of_step(dev, st, f);
                b.picture(f, f.label.empty() ? f.icon : f.label);
                if (st.kind == PathStep::PageKey) {
                    char n[LABEL_BUF] = {};
                    int type = 1;
                    dev.pages->PageGetHeader(st.page, &type, n, nullptr);
                    b.text(dev.txt(_PGKEY951));
                    // The code's nibbles give a 1-based position, e.g. code 0x23 reads row 3,
                    // column 4.
                    b.text(format_text(dev.txt(_RCPOS952), (st.code >> 4) + 1, (st.code & 15) + 1));
                    b.text(" " + cstr(n, sizeof n) + " ");
                } else if (st.kind == PathStep::ActivityKey) {
                    b.text(dev.txt(_ACTKEY950));
                    b.text(activity_name(dev, st.activity) + " ");
                }
            }
            b.text("\r\n ");
        }
    }
    b.rep_.ok = true;
}

}  // namespace

// The CoreKeys case needs loaded files and otherwise fails with no message. The other sections set
// rep.ok themselves.
Report make_report(Device& dev, ReportKind kind, const std::string& arg, const ReportOptions& opt) {
    Report rep;
    Builder b(dev, opt, rep);
    rep.doc.title = dev.txt(_VDTITLE979);
    switch (kind) {
        case ReportKind::CoreKeys:
            if (!dev.files) break;
            core_keys(dev, b);
            rep.ok = true;
            break;
        case ReportKind::StartsWith:
        case ReportKind::EndsWith:
        case ReportKind::Contains:
        case ReportKind::DynStartsWith:
        case ReportKind::DynEndsWith:
        case ReportKind::DynContains: sequences(dev, b, kind, arg); break;
        case ReportKind::Activity: activity(dev, b, arg); break;
        case ReportKind::Page: page(dev, b, arg); break;
        case ReportKind::Lookup: lookup(dev, b, arg); break;
    }
    // A failed report keeps its messages but drops any half-built document, title included.
    if (!rep.ok) rep.doc = Document{};
    return rep;
}

}  // namespace lt
