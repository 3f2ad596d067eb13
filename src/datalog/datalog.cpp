/*
 * Keeps the device's usage log in memory as CR LF lines: date headers built from a language text
 * with "YY-MM-DD" in place of its %s, and entries "HH:MM:SS text" or "HH:MM:SS KIND "text"".
 * last_date_ holds the offset of the newest header's date, so log_entry adds a header only when
 * the day changes, and make_room drops the oldest lines before the body outgrows LOG_SIZE.
 * log_open and load_text read the file back, stripping its header and normalising line ends;
 * log_flush writes the log whole when it has changed. parse turns the body into LogLine records,
 * and summarize and to_obl build the usage summary and the Open Board Log export from them.
 */
#include "datalog/datalog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "core/cp1252.h"
#include "core/device.h"
#include "core/host.h"
#include "core/keys.h"
#include "reports/document.h"
#include <QImage>
#include <QPainter>
#include "core/main_loop.h"
#include "core/message.h"
#include "core/paths.h"
#include "core/text_ids.h"
#include "core/texts.h"
#include "menus/menu.h"
#include "menus/settings_files.h"
#include "vocab/pages.h"
#include "vocab/user_areas.h"

namespace lt {

namespace {

constexpr const char* kCtl = "CTL";
constexpr int TOOLBOX_PAGE_NO = 3;
constexpr int HEADER_LINES = 8;  // six text lines and two blank ones

// This reads p[0] and p[1], so both must exist; is_date likewise reads eight bytes, and every
// caller checks the line's length before calling it.
bool is_two_digits(const char* p) { return p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9'; }

// "YY-MM-DD" at p (8 bytes)?
bool is_date(const char* p) { return is_two_digits(p) && p[2] == '-' && is_two_digits(p + 3) && p[5] == '-' && is_two_digits(p + 6); }

std::string json_escape(const std::string& cp1252) {
    const std::string s = cp1252_to_utf8(cp1252);
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", c);
                    out += b;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// ISO 8601 local time with its offset ("2026-12-13T08:15:02+01:00").
std::string iso_time(std::tm t) {
    // tm_isdst -1 lets mktime decide daylight saving for that date, so the offset is the one in
    // force at that time, not now; the printed fields are t's own, and an offset of -16200 s
    // prints as -04:30.
    std::tm copy = t;
    copy.tm_isdst = -1;
    const std::time_t tt = std::mktime(&copy);
    std::tm local{};
    localtime_r(&tt, &local);
    const long off = local.tm_gmtoff;
    char b[96];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, off < 0 ? '-' : '+', std::labs(off) / 3600, (std::labs(off) % 3600) / 60);
    return b;
}

int count_words(const std::string& text) {
    // A word is a run of ASCII letters or digits, CP1252 letters from 0xC0 on, or apostrophes, so
    // "don't go-now!" counts 3.
    int n = 0;
    bool in_word = false;
    for (unsigned char c : text) {
        const bool letter = std::isalnum(c) || c >= 0xC0 || c == '\'';
        if (letter && !in_word) ++n;
        in_word = letter;
    }
    return n;
}

}  // namespace

DataLog::DataLog(Device& dev) : dev_(dev) {
    body_.reserve(LOG_SIZE);
    // clock is the log's only time source: it follows the menus' device time once the menus exist,
    // and the host's clock before that.
    clock = [this] { return dev_.menus ? dev_.menus->device_now() : dev_.host.now(); };
}

DataLog::~DataLog() = default;

bool DataLog::enabled() const { return dev_.globals.DataLogging.value != 0; }

std::string DataLog::header() const {
    // Eight CR LF lines, where -1 stands for a blank one, which matches the HEADER_LINES that
    // load_text looks for.
    std::string h;
    const int lines[] = {_LOGHA743, _LOGHB744, _LOGHC745, -1, _LOGHD746, _LOGHE747, _LOGHF748, -1};
    for (int n : lines) {
        if (n >= 0) h += dev_.txt(n);
        h += "\r\n";
    }
    return h;
}

std::string DataLog::date_format() const {
    std::string f = dev_.txt(_LOGDATE736);
    if (f.find("%s") == std::string::npos) f = "%s";  // a broken table row still gives a date
    return f;
}

std::string DataLog::date_text(const std::tm& t) {
    // For example, tm_year 126 gives 2026 and yy 26; 1999 gives 99, 2100 gives 00, and years
    // before 1900 are clamped to 00.
    const int year = t.tm_year + 1900;
    // Two digits whatever the century: a longer date would no longer be found
    // as a date header when the log is read back.
    const int yy = (year >= 2000 ? year - 2000 : year - 1900) % 100;
    char b[16];
    std::snprintf(b, sizeof b, "%02d-%02d-%02d", yy < 0 ? 0 : yy, (t.tm_mon + 1) % 100, t.tm_mday % 100);
    return b;
}

std::tm DataLog::local_now() const {
    // clock() is converted to local broken-down time, so entries and headers carry the local date.
    const std::time_t tt = std::chrono::system_clock::to_time_t(clock());
    std::tm t{};
    localtime_r(&tt, &t);
    return t;
}

void DataLog::find_last_date() {
    // last_date_ ends at the date inside the last line that has exactly the header's length, with
    // its prefix and suffix around a valid date, or at -1 when no line matches; with a format "Log
    // %s", a header line is 12 bytes long and its date starts 4 bytes in.
    last_date_ = -1;
    const std::string fmt = date_format();
    const size_t pct = fmt.find("%s");
    const std::string prefix = fmt.substr(0, pct);
    const std::string suffix = fmt.substr(pct + 2);
    const size_t line_len = prefix.size() + 8 + suffix.size();
    size_t start = 0;
    while (start < body_.size()) {
        size_t end = body_.find("\r\n", start);
        if (end == std::string::npos) end = body_.size();
        if (end - start == line_len && body_.compare(start, prefix.size(), prefix) == 0 &&
            is_date(body_.data() + start + prefix.size()) &&
            body_.compare(start + prefix.size() + 8, suffix.size(), suffix) == 0)
            last_date_ = static_cast<long>(start + prefix.size());
        // start moves past the CR LF; when the last line has none, end is the body's size, so
        // start passes it and the loop ends.
        start = end + 2;
    }
}

void DataLog::load_text(std::string_view text) {
    body_.clear();
    // The header is eight lines, the fifth naming the monitor ("... LAM-2");
    // a file written in another language is recognised the same way.
    size_t pos = 0, skip = 0;
    int lines = 0;
    bool monitor = false;
    // The text counts as having a header only if eight CR LF lines of at most 200 bytes come first
    // and the fifth names the monitor; otherwise skip stays 0 and the whole text is body.
    while (lines < HEADER_LINES && pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        if (end == std::string_view::npos || end - pos > 200) break;
        if (lines == 4) monitor = text.substr(pos, end - pos).find("LAM-2") != std::string_view::npos;
        pos = end + 2;
        ++lines;
    }
    if (lines == HEADER_LINES && monitor) skip = pos;
    // Lines end in CR LF: a line ended by LF or CR alone (a log edited
    // elsewhere) gets CR LF, so that every reader of the body sees whole
    // lines. NUL bytes would end the text for every reader: blanks instead.
    std::string whole;
    whole.reserve(text.size() - skip + 64);
    for (size_t i = skip; i < text.size(); ++i) {
        const char c = text[i];
        // For example, "a\rb\nc\r\n" becomes "a\r\nb\r\nc\r\n": a CR followed directly by an LF
        // counts as one line end.
        if (c == '\r' || c == '\n') {
            whole += "\r\n";
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            whole += c == '\0' ? ' ' : c;
        }
    }
    std::string_view rest = whole;
    // A body larger than the buffer keeps its newest whole lines.
    if (rest.size() > LOG_SIZE - 1) {
        // The last LOG_SIZE - 1 bytes are kept, then everything up to the first LF is dropped,
        // because that line's start may be cut off; if there is no LF in that range, the body is
        // left empty.
        rest = rest.substr(rest.size() - (LOG_SIZE - 1));
        const size_t nl = rest.find('\n');
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    }
    body_.assign(rest);
    // The body is whole lines: a cut last line gets its end.
    if (!body_.empty() && body_.back() != '\n') {
        if (body_.back() == '\r') body_ += '\n';
        else body_ += "\r\n";
        // The added line end can push the body past the buffer; the body is then cut so that, with
        // its CR LF, it is exactly LOG_SIZE bytes long.
        if (body_.size() >= LOG_SIZE) body_.resize(LOG_SIZE - 2), body_ += "\r\n";
    }
    // The body matches the file just read, so nothing needs writing until the next change; the
    // last date is found again so the next entry adds a header only on a new day.
    dirty_ = false;
    find_last_date();
}

void DataLog::log_open() {
    // A log file that cannot be mapped or read leaves an empty, unchanged log.
    body_.clear();
    last_date_ = -1;
    dirty_ = false;
    const std::filesystem::path p = dev_.paths.map(kLogFile);
    if (p.empty()) return;
    std::ifstream in(p, std::ios::binary);
    if (!in) return;
    // Read at most the header and the buffer's worth beyond it.
    std::string text;
    text.resize(LOG_SIZE + 4096);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return;
    std::streamoff from = 0;
    std::string head;
    in.seekg(0);
    // A file longer than the buffer plus 4096 bytes is read in two parts: its first 1024 bytes for
    // the header and its last LOG_SIZE bytes for the body.
    if (size > std::streamoff(text.size())) {
        // Keep the header's bytes, then the newest part of the body.
        head.resize(1024);
        in.read(head.data(), std::streamsize(head.size()));
        head.resize(size_t(in.gcount()));
        from = size - std::streamoff(LOG_SIZE);
        // clear resets the stream's state flags before it seeks to the tail.
        in.clear();
        in.seekg(from);
    }
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    if (!head.empty()) {
        // Only the header of the head counts; the body comes from the tail.
        std::string h;
        size_t pos = 0;
        // pos ends after the last of up to eight CR LF lines found in the head; load_text then
        // decides whether those lines really form a header.
        for (int i = 0; i < HEADER_LINES && pos < head.size(); ++i) {
            const size_t e = head.find("\r\n", pos);
            if (e == std::string::npos) break;
            pos = e + 2;
        }
        h = head.substr(0, pos);
        // The tail's first line may start partway through a line, so it is dropped before the
        // header is joined to it.
        const size_t nl = text.find('\n');
        text = h + (nl == std::string::npos ? std::string() : text.substr(nl + 1));
    }
    load_text(text);
}

void DataLog::make_room(size_t needed) {
    // The pass repeats while the body, the new text and 50 spare bytes together would not fit in
    // LOG_SIZE; the kept date header goes in front of the remaining lines so their date is not
    // lost.
    while (!body_.empty() && body_.size() + needed + 50 > LOG_SIZE) {
        // Whole lines from the second byte on until LOG_DROP bytes are passed,
        // remembering the last date header met on the way.
        const std::string fmt = date_format();
        const size_t pct = fmt.find("%s");
        const std::string prefix = fmt.substr(0, pct);
        // line_len is the header's length without its CR LF: the format less its two-byte %s, plus
        // the eight-byte date; only the prefix and the date are compared here.
        const size_t line_len = fmt.size() - 2 + 8;
        size_t pos = 0;
        long header_at = -1;
        size_t header_len = 0;
        while (pos < body_.size() && pos < LOG_DROP) {
            size_t end = body_.find("\r\n", pos);
            end = end == std::string::npos ? body_.size() : end + 2;
            if (end - pos == line_len + 2 && body_.compare(pos, prefix.size(), prefix) == 0 &&
                is_date(body_.data() + pos + prefix.size())) {
                header_at = long(pos);
                header_len = end - pos;
            }
            pos = end;
        }
        std::string kept;
        if (header_at >= 0) kept = body_.substr(size_t(header_at), header_len);
        kept.append(body_, pos, std::string::npos);
        if (kept.size() >= body_.size()) kept.clear();  // nothing left to drop
        body_.swap(kept);
        // Dropping lines moves every offset, so the last date is searched for again.
        find_last_date();
    }
}

void DataLog::log_entry(std::string_view text_in, const char* kind) {
    dirty_ = true;
    // The text is cut to LOG_TEXT_MAX bytes, and its line breaks and NULs become blanks, so each
    // entry stays one line that parse can read back.
    std::string text(text_in.substr(0, LOG_TEXT_MAX));
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    const std::tm now = local_now();
    make_room(text.size());

    const std::string date = date_text(now);
    // A header is written when the log has no date yet or when the last header's date differs from
    // today's, so each day's entries share one header.
    if (last_date_ < 0 || body_.compare(size_t(last_date_), 8, date) != 0) {
        char line[96];
        std::snprintf(line, sizeof line, date_format().c_str(), date.c_str());
        const size_t at = body_.size();
        body_ += line;
        body_ += "\r\n";
        // last_date_ points at the date inside the header just added: the header's start plus the
        // length of the text before %s.
        last_date_ = long(at + date_format().find("%s"));
    }
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", now.tm_hour, now.tm_min, now.tm_sec);
    body_ += time;
    body_ += ' ';
    // With a kind, the text is quoted after it: kind CTL and text "Page 2" at 08:15:02 give
    // 08:15:02 CTL "Page 2"; without a kind, the text follows the time bare.
    if (kind) {
        body_ += kind;
        body_ += " \"";
        body_ += text;
        body_ += "\"\r\n";
    } else {
        body_ += text;
        body_ += "\r\n";
    }
}

void DataLog::set_enabled(bool on) {
    // Nothing is logged when the state does not change. The on and off entries have no kind, which
    // to_obl reads as session boundaries, and the log is written at once either way.
    if (on == enabled()) return;
    if (on) {
        dev_.globals.DataLogging.Set(1);
        log_entry(dev_.txt(_RECON737), nullptr);
    } else {
        log_entry(dev_.txt(_RECOFF738), nullptr);
        dev_.globals.DataLogging.Set(0);
    }
    log_flush();
}

void DataLog::log_output(const std::string& text, const char* kind, bool recorded) {
    // Nothing is logged while logging is off; empty text gets the placeholder entry only when
    // recorded is set.
    if (!enabled()) return;
    if (!text.empty()) log_entry(text, kind);
    else if (recorded) log_entry(dev_.txt(_DIGNOTX742), kind);
}

void DataLog::log_area_change(int old_area, int new_area) {
    // The entry is logged as CTL only when logging is on, the two areas differ and the area list
    // exists; snprintf cuts the message to LOG_TEXT_MAX - 1 bytes.
    if (!enabled() || old_area == new_area || !dev_.areas) return;
    char b[LOG_TEXT_MAX];
    std::snprintf(b, sizeof b, dev_.txt(_LOGSWA739), dev_.areas->AreaGetName(old_area).c_str(),
                  dev_.areas->AreaGetName(new_area).c_str());
    log_entry(b, kCtl);
}

void DataLog::log_page_change(int new_page) {
    if (!enabled() || !dev_.pages) return;
    // cur is taken as the page being left; moves to or from the toolbox page, and moves between
    // two unnamed pages, are not logged.
    const int cur = dev_.pages->current_page();
    if (new_page == TOOLBOX_PAGE_NO || cur == TOOLBOX_PAGE_NO || new_page == cur) return;
    const std::string from = dev_.pages->page_name(cur), to = dev_.pages->page_name(new_page);
    if (from.empty() && to.empty()) return;
    char b[LOG_TEXT_MAX];
    std::snprintf(b, sizeof b, dev_.txt(_LOGPG740), from.c_str(), to.c_str());
    log_entry(b, kCtl);
}

void DataLog::log_marker() {
    // The plain text at the front of the current message, up to its first function byte, is logged
    // as a CTL entry; that text, and a function-16 element directly after it, are then skipped
    // whether logging is on or not.
    MainLoop& loop = *dev_.loop;
    int n = 0;
    const unsigned char* rest = loop.current_rest(&n);
    if (!rest) return;
    int len = 0;
    while (len < n && !is_function_byte(rest[len])) ++len;
    if (enabled() && len > 0) log_entry(std::string(reinterpret_cast<const char*>(rest), size_t(len)), kCtl);
    int skip = len;
    if (len < n) {
        const Element e = read_element(rest + len, size_t(n - len));
        if (e.function == 16) skip += e.length;  // the closing marker
    }
    loop.current_skip(skip);
}

bool DataLog::write_to(const std::string& device_path, std::string* shown_name) {
    // shown_name gets the host path when the device path maps, and otherwise the device path
    // itself, so a failure can still be reported by name; an unmappable path or read-only storage
    // fails without writing.
    const std::filesystem::path p = dev_.paths.map_for_write(device_path);
    if (shown_name) *shown_name = p.empty() ? device_path : p.string();
    if (p.empty() || dev_.paths.read_only) return false;
    const std::string text = file_text();
    // Never staged in a save batch: the log is written whole, on its own.
    return write_file_atomic_errno(p, text.data(), text.size()) == 0;
}

bool DataLog::log_flush() {
    // The file is written only when something has changed; a failed write keeps dirty_ set, so the
    // next flush tries again.
    if (!dirty_) return true;
    if (!write_to(kLogFile, nullptr)) return false;
    dirty_ = false;
    return true;
}

std::string DataLog::destination_folder(int destination) {
    // Every destination other than USB, serial included, gives the SD folder.
    return destination == LOG_DEST_USB ? "LOGS\\USB" : "LOGS\\SD";
}

// The value is clamped to the three destinations, 0..2.
void DataLog::set_destination(int d) { destination_ = std::clamp(d, 0, 2); }

void DataLog::log_save() {
    Menus& m = *dev_.menus;
    // For serial, the whole file text is sent one CR LF line at a time, stopping with an error
    // notice at the first send that returns 0 or less.
    if (destination_ == LOG_DEST_SERIAL) {
        m.notify(dev_.txt(_LOGSER753));
        const std::string text = file_text();
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find("\r\n", pos);
            end = end == std::string::npos ? text.size() : end + 2;
            if (dev_.loop->output_send(text.substr(pos, end - pos)) <= 0) {
                m.notify(dev_.txt(_LOGSERR754));
                return;
            }
            pos = end;
        }
        return;
    }
    std::string name;
    for (;;) {
        // The loop repeats until a name is saved, and declining to replace a file asks for a name
        // again; cancelling or entering nothing returns.
        if (!m.spell(dev_.txt(_LAMSPL645), name, 32) || name.empty()) return;
        // A plain name: the file stays inside the destination's folder.
        std::string clean;
        // Backslashes, slashes, colons and control characters are dropped, so "day/1" is saved as
        // day1.txt in the destination's folder.
        for (char c : name)
            if (c != '\\' && c != '/' && c != ':' && static_cast<unsigned char>(c) >= 32) clean += c;
        if (clean.empty() || clean == "." || clean == "..") {
            dev_.error_beep();
            continue;
        }
        const std::string path = destination_folder(destination_) + "\\" + clean + ".txt";
        if (dev_.paths.exists(path)) {
            char q[512];
            std::snprintf(q, sizeof q, dev_.txt(_LAMREPQ647), (clean + ".txt").c_str());
            if (!m.ask(q)) continue;
        }
        std::string shown;
        char b[1024];
        if (write_to(path, &shown)) std::snprintf(b, sizeof b, dev_.txt(_LAMSAVD646), path.c_str());
        else std::snprintf(b, sizeof b, dev_.txt(_LAMFAIL649), path.c_str());
        m.notify(b);
        return;
    }
}

void DataLog::log_clear(bool ask) {
    // The emptied body is marked dirty, so log_flush writes the empty file right away.
    if (ask && !dev_.menus->ask(dev_.txt(_CLRLOGQ644))) return;
    body_.clear();
    last_date_ = -1;
    dirty_ = true;
    log_flush();
}

void DataLog::log_export_pc() {
    Menus& m = *dev_.menus;
    // No file dialog is shown during a random test.
    if (dev_.in_random_test()) return;
    if (body_.empty()) {
        m.notify(dev_.txt(_LAMEMPT648));
        return;
    }
    FileDialogRequest r;
    r.save = true;
    r.title = dev_.txt(_LOGEXP749);
    r.filter = std::string(dev_.txt(_TXTFILES750)) + " (*.txt);;Open Board Log (*.obl)";
    r.file_name = "ltlam.txt";
    const std::optional<std::string> chosen = dev_.host.file_dialog(r);
    if (!chosen || chosen->empty()) return;
    // Pending entries are written first, so the device's own file matches what is exported.
    log_flush();
    std::string data;
    const std::string& f = *chosen;
    // The format follows the chosen name's extension: only exactly ".obl" or ".OBL" selects the
    // Open Board Log, and any other name gets the plain file text.
    const bool obl = f.size() > 4 && (f.compare(f.size() - 4, 4, ".obl") == 0 || f.compare(f.size() - 4, 4, ".OBL") == 0);
    if (obl) {
        // The user id is the current area's name, or empty when there is no area list.
        std::string user = dev_.areas ? dev_.areas->AreaGetName(dev_.globals.Area) : std::string();
        data = to_obl(parse(body_), user);
    } else {
        data = file_text();
    }
    char b[1024];
    // A name starting with '/' is used as a host path as it stands; any other name goes through
    // the device path mapping.
    const std::filesystem::path p = f[0] == '/' ? std::filesystem::path(f) : dev_.paths.map_for_write(f);
    if (!p.empty() && write_file_atomic_errno(p, data.data(), data.size()) == 0)
        std::snprintf(b, sizeof b, dev_.txt(_LAMSAVD646), f.c_str());
    else
        std::snprintf(b, sizeof b, dev_.txt(_LAMFAIL649), f.c_str());
    m.notify(b);
}

// ---- menus ---------------------------------------------------------------------------

std::vector<MenuItem> DataLog::review_items() {
    // Both settings read and write the log's own state; the destination's texts run from
    // _LDSER638, offset by the destination's index.
    Menus& m = *dev_.menus;
    std::vector<MenuItem> v;
    v.push_back(m.setting(_DATLOG247, [this] { return enabled() ? 1 : 0; }, [this](int x) { set_enabled(x != 0); }, 0,
                          1, [&m](int x) { return m.t(x ? 416 : 415); }, 415, 416, 0, 1));
    v.push_back(m.setting(_LOGDST248, [this] { return destination_; }, [this](int x) { set_destination(x); }, 0, 2,
                          [&m](int x) { return m.t(_LDSER638 + x); }));
    return v;
}

void DataLog::logging_menu() {
    Menus& m = *dev_.menus;
    std::vector<MenuItem> items = review_items();
    // The two settings and the three actions are placed in the menu, followed by an ok item that
    // leaves it.
    items[0].pos = menu_pos(0, 0);
    items[1].pos = menu_pos(0, 3);
    MenuItem save = m.action_item(m.t(_SAVLOG641), [this] { log_save(); });
    save.pos = menu_pos(1, 0);
    MenuItem clear = m.action_item(m.t(_CLRLOG642), [this] { log_clear(true); });
    clear.pos = menu_pos(2, 0);
    MenuItem pc = m.action_item(m.t(_EXPLOG643), [this] { log_export_pc(); });
    pc.pos = menu_pos(3, 0);
    items.push_back(std::move(save));
    items.push_back(std::move(clear));
    items.push_back(std::move(pc));
    items.push_back(Menus::ok_item([&m](int, int) { m.leave(); }, 4, 8));
    m.run_menu(items, m.t(_LAMMNU650));
    // The on/off state is a global setting: kept with the others.
    if (dev_.settings) dev_.settings->save_globals(false);
}

void DataLog::show_summary() {
    // The summary reads the whole in-memory body; when there are no selection entries, the
    // document only says that the log is empty.
    const LogSummary s = summarize(parse(body_));
    Document doc;
    // The menu item's text without its dots is the title.
    std::string title = dev_.txt(_MUSESUM2454);
    while (!title.empty() && title.back() == '.') title.pop_back();
    doc.title = title;
    doc.read_only = true;
    doc.text(title + "\n\n");
    if (s.days.empty()) {
        doc.text(std::string(dev_.txt(_LAMEMPT648)) + "\n");
        dev_.host.show_document(doc, int(PC_CMD_LOG_SUMMARY));
        return;
    }
    // Words a day as bars, painted at the size of the device screen's width.
    const int bar_h = 22, left = 110, width = 600;
    // Each day gets a 22-pixel bar and 6 pixels of gap below a 40-pixel band for the title, so
    // three days make an image 124 pixels high.
    QImage img(width, 40 + int(s.days.size()) * (bar_h + 6), QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        // The painter lives in its own block, so painting ends before the image is handed to the
        // document.
        QPainter p(&img);
        // most starts at 1, so a log whose days all have zero words does not divide by zero.
        int most = 1;
        for (const auto& d : s.days) most = std::max(most, d.words);
        QFont f = p.font();
        f.setPixelSize(13);
        p.setFont(f);
        p.drawText(QRect(0, 4, width, 20), Qt::AlignHCenter, QString::fromStdString(cp1252_to_utf8(dev_.txt(_WORDSDAY2481))));
        int y = 30;
        for (const auto& d : s.days) {
            // Bars scale to the busiest day over 440 pixels: with most at 200, a day of 50 words
            // draws 110 pixels, and every bar is at least 1 pixel wide.
            const int w = (width - left - 50) * d.words / most;
            p.setPen(Qt::black);
            p.drawText(QRect(4, y, left - 8, bar_h), Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(d.date));
            p.fillRect(QRect(left, y, std::max(1, w), bar_h), QColor(60, 120, 200));
            p.drawText(QRect(left + w + 6, y, 50, bar_h), Qt::AlignLeft | Qt::AlignVCenter, QString::number(d.words));
            y += bar_h + 6;
        }
    }
    doc.picture(img, dev_.txt(_WORDSDAY2481));
    doc.text(std::string("\n\n") + dev_.txt(_USEDAYS2488) + "\n");
    for (const auto& d : s.days) {
        char b[96];
        // Date, word count and message count, in fixed columns for the table.
        std::snprintf(b, sizeof b, "%-12s %6d %9d\n", d.date.c_str(), d.words, d.messages);
        doc.text(b);
    }
    doc.text(std::string("\n") + dev_.txt(_USETOP2489) + "\n");
    for (const auto& [text, n] : s.top) {
        char b[64];
        std::snprintf(b, sizeof b, "%5d  ", n);
        doc.text(b + text + "\n");
    }
    dev_.host.show_document(doc, int(PC_CMD_LOG_SUMMARY));
}

// ---- reading the log back ----------------------------------------------------------------

std::vector<LogLine> DataLog::parse(std::string_view body) {
    // Lines are split at LF with any CR trimmed; a line that is neither a date header nor an entry
    // is skipped.
    std::vector<LogLine> out;
    std::tm day{};
    bool dated = false;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t end = body.find('\n', pos);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A date header: the date is the only "NN-NN-NN" run of the line.
        if (line.size() >= 8 && line.size() <= 40 && (line.size() < 9 || line[8] != ' ' || line[2] != ':')) {
            bool found = false;
            for (size_t i = 0; i + 8 <= line.size(); ++i) {
                if (is_date(line.data() + i)) {
                    day = std::tm{};
                    // tm_year counts from 1900, so 100 + YY means 2000 + YY: "26-12-13" gives 13
                    // December 2026.
                    day.tm_year = 100 + std::atoi(std::string(line.substr(i, 2)).c_str());
                    day.tm_mon = std::atoi(std::string(line.substr(i + 3, 2)).c_str()) - 1;
                    day.tm_mday = std::atoi(std::string(line.substr(i + 6, 2)).c_str());
                    dated = true;
                    found = true;
                    break;
                }
            }
            if (found) continue;
        }
        // "HH:MM:SS KIND "text"" or "HH:MM:SS text".
        if (line.size() < 10 || line[2] != ':' || line[5] != ':' || line[8] != ' ' || !is_two_digits(line.data()) ||
            !is_two_digits(line.data() + 3) || !is_two_digits(line.data() + 6))
            continue;
        LogLine l;
        // Entries before the first header keep an all-zero date and have dated set to false.
        l.when = day;
        l.dated = dated;
        l.when.tm_hour = std::atoi(std::string(line.substr(0, 2)).c_str());
        l.when.tm_min = std::atoi(std::string(line.substr(3, 2)).c_str());
        l.when.tm_sec = std::atoi(std::string(line.substr(6, 2)).c_str());
        std::string_view rest = line.substr(9);
        // Only a three-character kind is recognised: rest CTL "Page 2" gives kind CTL and text
        // Page 2, and anything else is all text with an empty kind.
        if (rest.size() >= 6 && rest[3] == ' ' && rest[4] == '"' && rest.back() == '"') {
            l.kind = std::string(rest.substr(0, 3));
            l.text = std::string(rest.substr(5, rest.size() - 6));
        } else {
            l.text = std::string(rest);
        }
        out.push_back(std::move(l));
    }
    return out;
}

LogSummary DataLog::summarize(const std::vector<LogLine>& lines, size_t top) {
    // Only entries with a kind other than CTL count: each adds its words and one message to its
    // day, and its exact text to the tally.
    LogSummary s;
    std::map<std::string, LogSummary::Day> days;
    std::map<std::string, int> counts;
    for (const LogLine& l : lines) {
        if (l.kind.empty() || l.kind == "CTL") continue;  // selections only
        char d[48];
        std::snprintf(d, sizeof d, "%04d-%02d-%02d", l.when.tm_year + 1900, l.when.tm_mon + 1, l.when.tm_mday);
        LogSummary::Day& day = days[d];
        day.date = d;
        day.words += count_words(l.text);
        ++day.messages;
        ++counts[l.text];
    }
    // The maps keep the days in date order; the texts, alphabetical from their map, are then
    // stably sorted by count, so equal counts stay alphabetical, and cut to top.
    for (auto& [k, v] : days) s.days.push_back(v);
    for (auto& [k, v] : counts) s.top.emplace_back(k, v);
    std::stable_sort(s.top.begin(), s.top.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (s.top.size() > top) s.top.resize(top);
    return s;
}

std::string DataLog::to_obl(const std::vector<LogLine>& lines, const std::string& user) {
    // One session from each RECORD ON to its RECORD OFF (or the log's end).
    struct Session {
        std::vector<std::string> events;
        std::string started, ended;
    };
    // sessions starts with one entry, so entries before any on/off switch still have a session.
    std::vector<Session> sessions(1);
    int id = 0;
    for (const LogLine& l : lines) {
        const std::string ts = iso_time(l.when);
        if (l.kind.empty()) {
            // An entry without a kind switches recording on or off: it ends a
            // session that has events, and starts the next one.
            Session& s = sessions.back();
            // Take on at 08:00, "hi" at 08:01 and off at 08:05: the first switch only stamps the
            // empty session, "hi" makes it run from 08:00 to 08:01, and the off switch ends it at
            // 08:05 and opens an empty session that is removed after the loop.
            if (!s.events.empty()) {
                s.ended = ts;
                sessions.emplace_back();
            }
            sessions.back().started = sessions.back().ended = ts;
            continue;
        }
        Session& s = sessions.back();
        if (s.started.empty()) s.started = ts;
        s.ended = ts;
        // Event ids count across all sessions: e1, e2 and so on.
        std::string e = "{\"id\": \"e" + std::to_string(++id) + "\", \"timestamp\": \"" + ts + "\", ";
        if (l.kind == "CTL") {
            // Only CTL texts that begin with the English "Page transition" become board actions;
            // other CTL texts become notes, and every other kind becomes a spoken button.
            if (l.text.rfind("Page transition", 0) == 0)
                e += "\"type\": \"action\", \"action\": \":open_board\", \"text\": \"" + json_escape(l.text) + "\"";
            else
                e += "\"type\": \"note\", \"text\": \"" + json_escape(l.text) + "\"";
        } else {
            std::string label = l.text;  // what was said, without the blank that ends a message
            while (!label.empty() && label.back() == ' ') label.pop_back();
            e += "\"type\": \"button\", \"label\": \"" + json_escape(label) + "\", \"spoken\": true";
        }
        e += ", \"ext_lumentalker_kind\": \"" + json_escape(l.kind) + "\"}";
        s.events.push_back(std::move(e));
    }
    // A trailing session without events is dropped, unless it is the only one.
    if (sessions.size() > 1 && sessions.back().events.empty()) sessions.pop_back();
    std::string out =
        "/* NOTICE: The following information represents an individual's communication and should be treated "
        "respectfully and securely. */\n";
    out += "{\n  \"format\": \"open-board-log-0.1\",\n  \"user_id\": \"" + json_escape(user) +
           "\",\n  \"source\": \"Lumentalker LAM-2\",\n  \"sessions\": [";
    for (size_t i = 0; i < sessions.size(); ++i) {
        const Session& s = sessions[i];
        out += i ? ",\n    {" : "\n    {";
        out += "\"id\": \"s" + std::to_string(i + 1) + "\", \"type\": \"log\"";
        // A session with no entries at all, as from an empty log, has no times.
        if (!s.started.empty()) out += ", \"started\": \"" + s.started + "\", \"ended\": \"" + s.ended + "\"";
        out += ", \"events\": [";
        for (size_t j = 0; j < s.events.size(); ++j) out += (j ? ",\n      " : "\n      ") + s.events[j];
        out += s.events.empty() ? "]}" : "\n    ]}";
    }
    out += "\n  ]\n}\n";
    return out;
}

}  // namespace lt
