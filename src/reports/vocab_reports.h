// The vocabulary reports of the current user area, built as documents of
// text and key pictures (drawn by the device screen's key painter): the core
// key assignments, the stored sequences that start with, end with or contain
// an icon (core and dynamic activities), one activity, one page, and the
// locations of a word. A report that cannot be made gives its message
// ("No Pages for Area 2", "%s not found.") and no document.
#pragma once

#include <string>
#include <vector>

#include "reports/document.h"
#include "reports/tutor_build.h"

class QImage;

namespace lt {

class Device;
struct KeyFace;

enum class ReportKind {
    CoreKeys,
    StartsWith,
    EndsWith,
    Contains,
    DynStartsWith,
    DynEndsWith,
    DynContains,
    Activity,
    Page,
    Lookup,
};

struct ReportOptions {
    double scale = 1.0;    // key pictures: the icon scale factor
    bool pictures = true;  // false: blanks of the picture's width instead
    bool labels = true;    // false: keys with an icon are drawn without their label
    // Core Key Assignments: a row of key pictures wider than the view (the
    // screen's width less its margins) is drawn just small enough to fit.
    bool fit_rows = false;
};

struct Report {
    bool ok = false;                    // a document was made
    std::vector<std::string> messages;  // what the report says instead (or besides), Windows-1252
    Document doc;
};

Report make_report(Device& dev, ReportKind kind, const std::string& arg, const ReportOptions& opt = {});

// ---- pieces shared with Write with Icons and the boards ----

// A key drawn by the device's key painter into a picture of its own
// (footprint size, shadow included), scaled by `scale`.
QImage key_picture(Device& dev, const KeyFace& face, double scale = 1.0);
// The faces of the keys a path presses.
bool face_of_icon(Device& dev, int icon, KeyFace& out);
bool face_of_page_key(Device& dev, int page, int code, KeyFace& out);
bool face_of_activity_key(Device& dev, int activity, int frame, int key, KeyFace& out);
bool face_of_step(Device& dev, const PathStep& s, KeyFace& out);
// printf into a string (device texts carry %s and %d).
std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The user area's name (for headings).
std::string area_title(Device& dev);
// Blanks that stand for a picture of this width when pictures are off: as
// many as its size class takes (the key widths of the page layouts).
std::string picture_blanks(Device& dev, int width);

}  // namespace lt
